# The program identity (version, update key): one small object per program rather than a constant
# in the libraries, so the same libraries can be linked as another release.
#
# kavelo_program_identity is the project's own; kavelo_core links it, so every program gets it
# unless it lists an identity object of its own: the linker then never takes the library's copy.
function(kavelo_identity_library target version)
  add_library(${target} ${ARGN} ${PROJECT_SOURCE_DIR}/cmake/program_identity.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE KAVELO_PROGRAM_VERSION="${version}"
                                               KAVELO_PROGRAM_UPDATE_PUBKEY="${KAVELO_UPDATE_PUBKEY}")
endfunction()

kavelo_identity_library(kavelo_program_identity ${KAVELO_VERSION} STATIC)
