// Profile files come from users and other machines. Any bytes must give
// either a refusal that changes nothing, or settings that are written and
// read back unchanged (or refused when writing).
#include "model/profile.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool locale_set = std::setlocale(LC_ALL, "C") != nullptr;
    (void)locale_set;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    udb_profile profile;
    const udb_profile::section_map fresh = profile.sections();
    if (!profile.parse(bytes)) {
        if (profile.sections() != fresh || profile.last_error().empty())
            std::abort();
        return 0;
    }
    std::string written;
    if (!profile.format(written))
        return 0;
    udb_profile again;
    if (!again.parse(written) || again.sections() != profile.sections())
        std::abort();
    std::string rewritten;
    if (!again.format(rewritten) || rewritten != written)
        std::abort();
    return 0;
}
