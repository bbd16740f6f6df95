// The network's say: a map of how likely each cell of the screen lies inside the imaging
// area, and how well a box fits that map. The rules place edges precisely but can take the
// wrong region; the network sees the whole screen at once and rarely takes the wrong one,
// so it settles which of two disagreeing answers is the scan.
#include <algorithm>
#include <cmath>
#include <vector>

#include "net.h"
#include "stages.h"

namespace vistrel::refine {
namespace {

float Sigmoid(float logit) { return 1.0f / (1.0f + std::exp(-logit)); }

// Share of each cell along one side (cells of `length / cells` pixels) that [from, to) covers.
std::vector<double> CellCover(int from, int to, int length, int cells) {
    std::vector<double> cover(static_cast<size_t>(cells), 0.0);
    const double cell = static_cast<double>(length) / cells;
    for (int i = 0; i < cells; ++i) {
        const double lo = std::max(i * cell, static_cast<double>(from));
        const double hi = std::min((i + 1) * cell, static_cast<double>(to));
        cover[static_cast<size_t>(i)] = std::max(0.0, hi - lo) / cell;
    }
    return cover;
}

}  // namespace

bool InsideMap(const uint8_t* pixels, const ImageInfo& info, const LocateOptions& options, cv::Mat* inside) {
    size_t size = 0;
    const uint8_t* blob = options.net != nullptr ? options.net : EmbeddedNet(&size);
    if (options.net != nullptr) size = options.netSize;
    Net net;
    if (!ParseNet(blob, size, &net) || net.inputChannels != kNetChannels || net.inputSide != kNetSide) return false;
    const Tensor logits = RunNet(net, NetInput(pixels, info));
    if (logits.data.empty()) return false;
    inside->create(logits.height, logits.width, CV_32FC1);
    for (int y = 0; y < logits.height; ++y) {
        const float* l = logits.plane(0) + static_cast<size_t>(y) * logits.width;
        float* out = inside->ptr<float>(y);
        for (int x = 0; x < logits.width; ++x) out[x] = Sigmoid(l[x]);
    }
    return true;
}

double SoftIoU(const cv::Mat& inside, const cv::Rect& box, const cv::Size& screen) {
    const std::vector<double> cx = CellCover(box.x, box.br().x, screen.width, inside.cols);
    const std::vector<double> cy = CellCover(box.y, box.br().y, screen.height, inside.rows);
    double mass = 0.0, boxCells = 0.0, shared = 0.0;
    for (int y = 0; y < inside.rows; ++y) {
        const float* p = inside.ptr<float>(y);
        for (int x = 0; x < inside.cols; ++x) {
            const double c = cy[static_cast<size_t>(y)] * cx[static_cast<size_t>(x)];
            mass += p[x];
            boxCells += c;
            shared += p[x] * c;
        }
    }
    const double uni = mass + boxCells - shared;
    return uni > 0.0 ? shared / uni : 0.0;
}

}  // namespace vistrel::refine
