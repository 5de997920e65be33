/*
 * Copies the first argc strings of argv byte for byte, unconverted.
 */
#include "core/program_arguments.h"

namespace kavelo {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace kavelo
