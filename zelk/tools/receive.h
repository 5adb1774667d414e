// The receive command: transmissions back from samples, the payload bytes
// of their frames written out, and a summary of what came.
#ifndef ZELK_TOOLS_RECEIVE_H
#define ZELK_TOOLS_RECEIVE_H

#include <string>

#include "sample_reader.h"

namespace zelk::tool {

/// What the command line asked receive for.
struct ReceiveOptions {
    std::string input;
    std::string output = "-";  // empty: no payload output
    std::string voice_path;    // the speech of the stream frames as WAV, or empty
    unsigned sps = 1;          // 1: plain symbols
    bool sps_given = true;     // false: found from the first preamble
    double rolloff = 0.5;
    SampleFormat format = SampleFormat::F32;
};

/// receive_command: runs receive; returns the exit status: 0 when every
/// frame of every transmission decoded soundly, 1 when one failed, a
/// transmission broke off or none was found.
int receive_command(const ReceiveOptions& options);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_RECEIVE_H
