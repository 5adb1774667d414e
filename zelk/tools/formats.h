// The sample formats by name: what emit writes, and the raw ones that
// receive and info read when the input is not WAV.
#ifndef ZELK_TOOLS_FORMATS_H
#define ZELK_TOOLS_FORMATS_H

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::tool {

/// The sample formats; F32 and S16 are raw, WAV and WAV_F32 are WAV files.
enum class SampleFormat { F32, S16, TEXT, WAV, WAV_F32 };

/// A format's name on the command line.
struct FormatName {
    const char* name;
    SampleFormat format;
};

/// Every format by its name, in the order help lists them.
inline constexpr std::array<FormatName, 5> SAMPLE_FORMATS{{
    {"f32", SampleFormat::F32},
    {"s16", SampleFormat::S16},
    {"text", SampleFormat::TEXT},
    {"wav", SampleFormat::WAV},
    {"wav-f32", SampleFormat::WAV_F32},
}};

/// is_raw: whether receive and info read `format` without a header.
constexpr bool is_raw(SampleFormat format) {
    return format == SampleFormat::F32 || format == SampleFormat::S16;
}

/// is_wav: whether `format` writes a WAV file.
constexpr bool is_wav(SampleFormat format) {
    return format == SampleFormat::WAV || format == SampleFormat::WAV_F32;
}

/// format_names: the names of every format, or of the raw ones only.
inline std::vector<std::string> format_names(bool raw_only) {
    std::vector<std::string> names;
    for (const FormatName& entry : SAMPLE_FORMATS) {
        if (!raw_only || is_raw(entry.format)) {
            names.emplace_back(entry.name);
        }
    }
    return names;
}

/// format_named: the format called `name`, if any.
inline std::optional<SampleFormat> format_named(std::string_view name) {
    for (const FormatName& entry : SAMPLE_FORMATS) {
        if (name == entry.name) {
            return entry.format;
        }
    }
    return std::nullopt;
}

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_FORMATS_H
