// JPEG marker codes that the tools' own header walks look at, before any decoder sees the
// stream (ITU-T T.81, table B.1).
#ifndef VISTREL_TOOLS_JPEG_MARKERS_H
#define VISTREL_TOOLS_JPEG_MARKERS_H

#include <cstdint>

namespace vistrel::tools {

// A start of frame, SOF0 to SOF15: C0 to CF but for DHT (C4), JPG (C8) and DAC (CC). Its
// segment holds the precision, the height, the width and the components.
constexpr bool IsJpegStartOfFrame(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// A marker without a length after it: TEM (01) and RST0 to RST7 (D0 to D7).
constexpr bool IsJpegStandaloneMarker(uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_JPEG_MARKERS_H
