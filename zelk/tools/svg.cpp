/*
 * Builds one SVG document as a string for a symbol stream and its parts. A Canvas maps symbol
 * indices and levels to pixel positions, and draw_svg appends, in this order, the shaded part
 * bands, the dashed level lines, the symbol trace and a caption, so later elements paint over the
 * bands. Parts too narrow to see are merged with contiguous ones of the same kind. Symbols are
 * drawn as steps while each has a pixel column of its own, as one min-to-max stroke per column on
 * wider streams, and not at all below a quarter pixel per symbol.
 */
#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelk::tool {
namespace {

constexpr double MARGIN_LEFT = 40.0;
constexpr double MARGIN_RIGHT = 10.0;
constexpr double PLOT_TOP = 40.0;
constexpr double PLOT_HEIGHT = 160.0;
constexpr double LEVEL_RANGE = 4.0;  // the plot shows levels -4 to +4
// The plot is 2 pixels a symbol up to SVG_MAX_PLOT_WIDTH: 1000 symbols give 2000 pixels, while
// 5000 symbols would give 10000 and are capped at 4000.
constexpr double PIXELS_PER_SYMBOL = 2.0;
// Smallest band width that gets a label, however short the label.
constexpr double MIN_LABEL_WIDTH = 48.0;
// Parts narrower than this are merged with their neighbours of the same kind.
constexpr double MIN_PART_WIDTH = 4.0;
// Below this many pixels a symbol, its level is not drawn: the strokes
// would only fill the plot.
constexpr double MIN_PIXELS_FOR_LEVELS = 0.25;

// Both strings are literals, so a PartStyle can be returned by value and kept without ownership
// concerns.
struct PartStyle {
    const char* fill;
    const char* label;
};

// UNKNOWN, and any value not listed, falls through to the grey "?" style.
PartStyle style_of(PartKind kind) {
    switch (kind) {
        case PartKind::PREAMBLE:
            return {"#fde2b3", "preamble"};
        case PartKind::LSF_FRAME:
            return {"#c8e6c9", "LSF"};
        case PartKind::STREAM_FRAME:
            return {"#bbdefb", "stream"};
        case PartKind::PACKET_FRAME:
            return {"#e1bee7", "packet"};
        case PartKind::EOT:
            return {"#ffcdd2", "EOT"};
        case PartKind::UNKNOWN:
            break;
    }
    return {"#e0e0e0", "?"};
}

// All four doubles are always passed, and printf ignores the ones a pattern has no conversion for,
// so every conversion in a pattern must be a floating-point one. Text longer than 255 characters
// is cut off by snprintf.
std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

class Canvas {
public:
    // symbols_ is at least 1, so x() never divides by zero on an empty stream.
    explicit Canvas(size_t symbols)
        : symbols_(std::max<size_t>(symbols, 1)),
          width_(std::min(static_cast<double>(symbols_) * PIXELS_PER_SYMBOL,
                          double{SVG_MAX_PLOT_WIDTH})) {}

    // x(symbols_) is the plot's right edge. With 3000 symbols the width is 4000, so symbol 1500
    // sits at 40 + 4000 * 1500 / 3000 = 2040.
    double x(size_t symbol) const {
        return MARGIN_LEFT + width_ * static_cast<double>(symbol) / symbols_;
    }
    // NaN and infinities are drawn at 0, and levels beyond ±4 are pinned to the plot's edge. At 20
    // pixels a level, level 3 gives 40 + 80 - 60 = 60, and -4 gives the bottom at 200.
    double y(double level) const {
        const double clamped =
            std::clamp(std::isfinite(level) ? level : 0.0, -LEVEL_RANGE, LEVEL_RANGE);
        return PLOT_TOP + PLOT_HEIGHT / 2 - clamped * (PLOT_HEIGHT / 2 / LEVEL_RANGE);
    }
    double width() const { return width_; }
    double total_width() const { return MARGIN_LEFT + width_ + MARGIN_RIGHT; }
    // True for up to 4000 symbols: at 2 pixels a symbol until the cap, then 4000 pixels for at
    // most 4000 symbols.
    bool one_column_per_symbol() const { return width_ >= static_cast<double>(symbols_); }

private:
    size_t symbols_;
    double width_;
};

// One shaded band: a part, or in an overview a run of parts of one kind.
void draw_band(std::string& svg, const Canvas& canvas, PartKind kind, size_t start, size_t length,
               size_t parts, bool cut_short) {
    const PartStyle style = style_of(kind);
    const double left = canvas.x(start);
    const double right = canvas.x(start + length);
    // The tooltip names a merged band by its count, as in "3 × stream".
    const std::string what =
        parts == 1 ? std::string(part_name(kind)) : std::to_string(parts) + " × " + part_name(kind);
    svg += format(R"(<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f")", left, PLOT_TOP,
                  right - left, PLOT_HEIGHT);
    svg += std::string(" fill=\"") + style.fill + "\" stroke=\"white\"><title>" + what +
           " at symbol " + std::to_string(start) + ", " + std::to_string(length) + " symbols" +
           (cut_short ? " (cut short)" : "") + "</title></rect>\n";
    // Only a single part's label says it was cut; a merged band shows its count, as in "12
    // stream", which needs 9 * 7 = 63 pixels to be drawn.
    const std::string label = parts == 1 ? std::string(style.label) + (cut_short ? " (cut)" : "")
                                         : std::to_string(parts) + " " + style.label;
    // About 7 pixels a character: a label is drawn only where it fits.
    if (right - left >= std::max(MIN_LABEL_WIDTH, 7.0 * static_cast<double>(label.size()))) {
        // Centred over the band, 8 pixels above the plot.
        svg += format(R"(<text x="%.1f" y="%.1f" text-anchor="middle">)", (left + right) / 2,
                      PLOT_TOP - 8);
        svg += label + "</text>\n";
    }
}

// Every part as a band while parts are wide enough to tell apart; narrower
// ones are merged with their neighbours of the same kind into one band.
void draw_parts(std::string& svg, const Canvas& canvas, const Analysis& analysis) {
    const auto& parts = analysis.parts;
    for (size_t i = 0; i < parts.size();) {
        const Part& first = parts[i];
        size_t end = i + 1;
        // Merging starts only when the first part is narrower than 4 pixels. The run then takes
        // each following part, whatever its width, while it has the same kind, starts where the
        // previous one ends and is not cut short, so a cut-short part always begins a new band.
        if (canvas.x(first.start + first.length) - canvas.x(first.start) < MIN_PART_WIDTH) {
            while (end < parts.size() && parts[end].kind == first.kind && !parts[end].cut_short &&
                   parts[end].start == parts[end - 1].start + parts[end - 1].length) {
                ++end;
            }
        }
        const Part& last = parts[end - 1];
        // Contiguity makes this span equal to the sum of the merged lengths. The band takes its
        // cut-short mark from its last part alone.
        draw_band(svg, canvas, first.kind, first.start, last.start + last.length - first.start,
                  end - i, last.cut_short);
        i = end;
    }
}

void draw_levels(std::string& svg, const Canvas& canvas) {
    // Lines mark the four symbol levels. Each label is right-aligned 6 pixels left of the plot and
    // moved 4 pixels down to sit centred on its line.
    for (int level : {-3, -1, 1, 3}) {
        const double y = canvas.y(level);
        svg += format(
            R"(<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#9e9e9e" stroke-dasharray="4 4"/>)",
            MARGIN_LEFT, y, MARGIN_LEFT + canvas.width(), y);
        svg += format(R"(<text x="%.1f" y="%.1f" text-anchor="end">%+.0f</text>)", MARGIN_LEFT - 6,
                      y + 4, level);
        svg += "\n";
    }
}

// Steps from symbol to symbol while every symbol has a pixel of its own; for
// longer streams, one vertical stroke per pixel column over its symbols' range.
void draw_symbols(std::string& svg, const Canvas& canvas, std::span<const float> symbols) {
    std::string path;
    // Each symbol is a horizontal segment from x(i) to x(i + 1) at its level; the L to the next
    // symbol's start draws the vertical step between them.
    if (canvas.one_column_per_symbol()) {
        for (size_t i = 0; i < symbols.size(); ++i) {
            const double y = canvas.y(symbols[i]);
            path += format(i == 0 ? "M%.1f %.1f" : "L%.1f %.1f", canvas.x(i), y);
            path += format("L%.1f %.1f", canvas.x(i + 1), y);
        }
    } else {
        // This branch is reached only above 4000 symbols, where the width is exactly 4000, so
        // there are 4000 columns.
        const auto columns = static_cast<size_t>(canvas.width());
        for (size_t column = 0; column < columns; ++column) {
            // Symbols are shared out evenly, and each column gets at least one. With 10000
            // symbols, column 0 covers symbols 0 to 1 and column 1 covers 2 to 4, since 10000 /
            // 4000 = 2 and 2 * 10000 / 4000 = 5. Because symbols outnumber columns, first is
            // always inside the span.
            const size_t first = column * symbols.size() / columns;
            const size_t last = std::max(first + 1, (column + 1) * symbols.size() / columns);
            float low = symbols[first];
            float high = symbols[first];
            for (size_t i = first; i < last; ++i) {
                low = std::min(low, symbols[i]);
                high = std::max(high, symbols[i]);
            }
            // The 0.5 offset centres the 1-pixel stroke on its pixel column.
            const double x = MARGIN_LEFT + static_cast<double>(column) + 0.5;
            path += format("M%.1f %.1fL%.1f %.1f", x, canvas.y(high), x, canvas.y(low));
        }
    }
    svg += R"(<path fill="none" stroke="#1a237e" stroke-width="1" d=")" + path + "\"/>\n";
}

}  // namespace

std::string draw_svg(std::span<const float> symbols, const Analysis& analysis) {
    const Canvas canvas(symbols.size());
    // 30 pixels below the plot hold the caption.
    const double height = PLOT_TOP + PLOT_HEIGHT + 30;
    std::string svg =
        format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="%.0f" height="%.0f" )",
               canvas.total_width(), height);
    svg += format(R"(viewBox="0 0 %.0f %.0f" font-family="sans-serif" font-size="12">)",
                  canvas.total_width(), height);
    svg += "\n<title>zelk symbols</title>\n";
    // Without this rectangle the background would be transparent.
    svg += R"(<rect width="100%" height="100%" fill="white"/>)";
    svg += "\n";
    draw_parts(svg, canvas, analysis);
    draw_levels(svg, canvas);
    // The width is capped at 4000, so streams of more than 16000 symbols get no trace.
    const bool levels_fit =
        canvas.width() >= MIN_PIXELS_FOR_LEVELS * static_cast<double>(symbols.size());
    // An empty stream gets no path element, but its caption still counts 0 symbols.
    if (!symbols.empty() && levels_fit) {
        draw_symbols(svg, canvas, symbols);
    }
    svg += format(R"(<text x="%.1f" y="%.1f">)", MARGIN_LEFT, PLOT_TOP + PLOT_HEIGHT + 20);
    svg += std::to_string(symbols.size()) + " symbols, " + std::to_string(analysis.parts.size()) +
           " parts" + (levels_fit ? "" : "; levels not drawn at this scale") + "</text>\n";
    svg += "</svg>\n";
    return svg;
}

}  // namespace zelk::tool
