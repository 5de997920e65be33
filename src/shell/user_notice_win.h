#pragma once
// Telling the user of a failure that ends the launcher, on Windows: nobody sees a windowed
// program's standard error, so the text also goes to a message box. Callable before the shell
// exists (no runtime to show the page in) and after its windows are gone.
#include <string_view>

namespace kavelo::shell {

// The text on standard error and in a message box (modal to nothing, in front); returns when the
// user has answered it.
void tell_user_of_failure(std::string_view text);

}  // namespace kavelo::shell
