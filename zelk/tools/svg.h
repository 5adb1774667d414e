// A picture of a symbol stream: the symbol levels over time, each part of the
// transmission shaded and labelled. Plain SVG that any browser opens.
#ifndef ZELK_TOOLS_SVG_H
#define ZELK_TOOLS_SVG_H

#include <span>
#include <string>

#include "parts.h"

namespace zelk::tool {

/// Widest plot, in pixels; longer streams are drawn as the range of levels
/// in each pixel column.
inline constexpr size_t SVG_MAX_PLOT_WIDTH = 4000;

/// draw_svg: the SVG document for `symbols` cut into `analysis`'s parts.
/// The same input always gives the same bytes.
std::string draw_svg(std::span<const float> symbols, const Analysis& analysis);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_SVG_H
