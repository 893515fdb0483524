#pragma once

#include <QString>

#include <string_view>

namespace morvanel {

/// Sentences that name a macOS program or key ("Show in Finder", "(⌘R)"), in this platform's words. The sentence
/// is looked up by its English text as every other; then each macOS name in it is replaced by this platform's
/// stand-in from one table: the desktop's file manager for the Finder, and the shortcut as this platform writes it
/// for a Command-key shortcut. A macOS build keeps the words as they are.
struct PlatformNames {
    static QString text(std::string_view english);
};

} // namespace morvanel
