// The root-raised-cosine pulse that shapes emitted symbols and that the
// receiver's matched filter undoes.
#ifndef ZELK_PHY_RRC_H
#define ZELK_PHY_RRC_H

#ifdef __cplusplus
#include <vector>

namespace zelk::phy {

/// Symbols the filter spans: it has RRC_SPAN_SYMBOLS * sps + 1 taps.
inline constexpr unsigned RRC_SPAN_SYMBOLS = 8;

/// The root-raised-cosine impulse response at `t` symbol periods from its
/// centre, for roll-off `rolloff` (0 < rolloff <= 1), unscaled.
double rrc_at(double t, double rolloff);

/// The filter for `sps` samples per symbol, centred on its middle tap and
/// scaled so that the squares of its taps add up to `sps`.
std::vector<double> rrc_taps(unsigned sps, double rolloff);

/// The factor rrc_taps applies to rrc_at's values for `sps` and `rolloff`.
double rrc_scale(unsigned sps, double rolloff);

}  // namespace zelk::phy
#endif

#endif  // ZELK_PHY_RRC_H
