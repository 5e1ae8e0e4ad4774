// SPDX-License-Identifier: MIT
#include "form/ProgramTitle.h"

#include <cctype>

// Reduces a program path to its title: folder off, cut at the first full stop, then lower case
// from the second character.
std::string ApplicationTitleFor(const std::string& programFile) {
    // Without a separator, npos + 1 wraps to 0 and the whole name is kept.
    std::string name = programFile.substr(programFile.find_last_of("/\\") + 1);
    if (const auto fullStop = name.find('.'); fullStop != std::string::npos) name.resize(fullStop);
    for (std::size_t i = 1; i < name.size(); ++i) {
        const auto character = static_cast<unsigned char>(name[i]);
        // Bytes of multi-byte characters are left as they are.
        if (character < 0x80) name[i] = static_cast<char>(std::tolower(character));
    }
    return name;
}
