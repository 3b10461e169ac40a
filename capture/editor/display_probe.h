#pragma once
// Whether this process can open windows. QGuiApplication ends the whole process (qFatal) when
// its platform plugin cannot start, and the host of the capture library must survive a press of
// "Настройки" on a machine without a display, so the question is asked before one is made.
#include <string>

namespace kvo::editor {

// Call only while the process has no Qt application object. Empty when one can be made here;
// otherwise the reason, for a message. Without any of DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM the answer comes from the environment alone; otherwise a forked child tries
// the platform plugin and reports its first complaint. Never throws.
std::string whyNoWindows();

} // namespace kvo::editor
