#pragma once
// The collector's settings for a call made from the window: the options of the nightly run as
// its settings file holds them, ARCCOLLECT_OPTIONS="--modem /dev/ttyUSB0 ..." in
// /etc/default/arccollect (the service's environment file), split into words at blanks as
// the service's command line splits them.
#include <string>
#include <vector>

namespace arcview {

inline constexpr const char* kCollectorSettingsFile = "/etc/default/arccollect";

// The words of ARCCOLLECT_OPTIONS in the text of such a file; the last setting counts, lines
// that begin with "#" are comments. Empty when it sets none.
std::vector<std::string> CollectorOptions(const std::string& settingsText);

}  // namespace arcview
