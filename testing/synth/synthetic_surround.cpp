// Light pages, phone apps and desktop programs around a scan: everything here lies outside
// the scan area the layout returns, so none of it ever enters the truth.
#include "synthetic_surround.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace vistrel::synth {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Order matters here: Phone and DrawViewText draw only from the first two entries, while LightPage
// and Panels draw from all four.
const int kFaces[] = {cv::FONT_HERSHEY_SIMPLEX, cv::FONT_HERSHEY_DUPLEX, cv::FONT_HERSHEY_PLAIN,
                      cv::FONT_HERSHEY_COMPLEX};
// Properties reserves its name column for "Settings", the longest word here. A longer word would
// run into the values beside it.
const char* const kMenuWords[] = {"File",  "Edit",   "View",    "Tools",  "Window", "Help",  "Image",
                                  "Scan",  "Export", "Measure", "Filter", "Volume", "Series", "Probe",
                                  "Gain",  "Depth",  "Preset",  "Freeze", "Save",   "Share", "Settings"};

// The fourth component is the alpha of a BGRA screen, so everything drawn through this is opaque.
// A three-channel image ignores it.
cv::Scalar Bgr(double b, double g, double r) { return cv::Scalar(b, g, r, 255); }

cv::Scalar Gray(double level) { return Bgr(level, level, level); }

// The sum may leave 0 to 255, for instance 250 + 20. That does no harm, because OpenCV saturates a
// Scalar when it writes it into 8-bit pixels. Alpha is set to 255 again rather than shifted.
cv::Scalar Shift(const cv::Scalar& colour, double by) {
    return Bgr(colour[0] + by, colour[1] + by, colour[2] + by);
}

// A saturated accent colour: blue, teal, orange, green, purple or red.
cv::Scalar Accent(cv::RNG& rng) {
    static const double kAccents[][3] = {{230, 130, 30}, {170, 160, 20}, {30, 140, 240},
                                         {70, 180, 60},  {180, 70, 140}, {50, 50, 220}};
    const double* a = kAccents[rng.uniform(0, static_cast<int>(std::size(kAccents)))];
    return Bgr(a[0], a[1], a[2]);
}

// Gives an empty rectangle when the two don't overlap or when `rect` has a zero or negative size.
// Callers rely on this and pass computed sizes without checking them.
cv::Rect Inside(const cv::Rect& rect, const cv::Mat& image) { return rect & cv::Rect(0, 0, image.cols, image.rows); }

// Clipping comes first because taking a submatrix that reaches outside the image throws. A
// rectangle with nothing inside the image, or with a negative width or height, paints nothing, so
// HugView and the layout code can pass strips that have shrunk to nothing.
void Fill(cv::Mat& image, const cv::Rect& rect, const cv::Scalar& colour) {
    const cv::Rect r = Inside(rect, image);
    if (!r.empty()) image(r).setTo(colour);
}

struct Pen {
    int face;
    double scale;
    int thickness;
    int height;  // pixels from the baseline up
};

// Measures the face at scale 1 and scales it to the wanted height. If "Hg" is 22 px tall at scale
// 1, a height of 11 gives scale 0.5. Heights under 5 are raised to 5, and strokes stay 1 px thick
// until the height reaches 28.
Pen PenOfHeight(int face, int height) {
    int baseline = 0;
    const int unit = cv::getTextSize("Hg", face, 1.0, 1, &baseline).height;
    return {face, static_cast<double>(std::max(5, height)) / unit, std::max(1, height / 14), std::max(5, height)};
}

// Measures with the same face, scale and thickness that Write draws with, so the fit tests made
// before drawing hold for the drawn text.
int Width(const std::string& text, const Pen& pen) {
    int baseline = 0;
    return cv::getTextSize(text, pen.face, pen.scale, pen.thickness, &baseline).width;
}

// The point is the left end of the baseline, not the top left corner. Callers therefore add about
// one text height to the top of a box to get the first line inside it.
void Write(cv::Mat& image, const std::string& text, cv::Point baselineStart, const Pen& pen,
           const cv::Scalar& colour) {
    cv::putText(image, text, baselineStart, pen.face, pen.scale, colour, pen.thickness, cv::LINE_AA);
}

std::string Letters(cv::RNG& rng, int least, int most) {
    std::string word;
    // RNG::uniform on integers excludes its upper bound, hence the + 1 that makes `most`
    // reachable.
    const int n = rng.uniform(least, most + 1);
    for (int i = 0; i < n; ++i) word += static_cast<char>('a' + rng.uniform(0, 26));
    return word;
}

std::string MenuWord(cv::RNG& rng) { return kMenuWords[rng.uniform(0, static_cast<int>(std::size(kMenuWords)))]; }

std::string Number(cv::RNG& rng, double lo, double hi) {
    char text[24];
    // Whole numbers about half the time, two decimals otherwise. The widest range asked for is 0
    // to 1000, which fits the buffer with room to spare.
    std::snprintf(text, sizeof text, rng.uniform(0, 2) ? "%.0f" : "%.2f", rng.uniform(lo, hi));
    return text;
}

// Lines of running text within `box`, ragged on the right, sometimes a paragraph break.
void TextLines(cv::Mat& image, const cv::Rect& box, const Pen& pen, const cv::Scalar& ink, cv::RNG& rng) {
    const int step = pen.height * 2;
    // `y` is a baseline, so the first line sits one text height down, and two rows stay free under
    // the last. With height 10 and a box of 100 rows the baselines are 10, 30, 50, 70 and 90. A
    // box of zero or negative height gets no line.
    for (int y = box.y + pen.height; y + 2 <= box.br().y; y += step) {
        if (rng.uniform(0.0, 1.0) < 0.12) continue;  // paragraph break
        const int end = box.br().x - static_cast<int>(box.width * (rng.uniform(0.0, 1.0) < 0.2 ? rng.uniform(0.2, 0.7) : rng.uniform(0.0, 0.06)));
        int x = box.x;
        while (true) {
            const std::string word = Letters(rng, 1, 9);
            const int w = Width(word, pen);
            // Ends the line at the first word that doesn't fit whole, so text stays left of `end`.
            // This also ends the loop for a box with no width, since any word is wider than the
            // space left.
            if (x + w > end) break;
            Write(image, word, {x, y}, pen, ink);
            x += w + pen.height / 2 + 1;
        }
    }
}

// A line plot: a frame, light grid lines, one to three curves and numbered ticks.
void LinePlot(cv::Mat& image, const cv::Rect& cell, const cv::Scalar& paper, const cv::Scalar& ink, const Pen& pen,
              cv::RNG& rng) {
    Fill(image, cell, paper);
    const int margin = pen.height * 3;
    // Three text heights stay free at the left and bottom for the tick numbers, one at the top and
    // right. At height 10, a cell of 300 x 200 leaves a frame of 260 x 160. A frame under 20 px
    // either way is given up below, and the cell stays plain paper.
    const cv::Rect frame(cell.x + margin, cell.y + pen.height, cell.width - margin - pen.height,
                         cell.height - pen.height - margin);
    if (frame.width < 20 || frame.height < 20) return;
    const cv::Scalar grid = Shift(paper, paper[0] > 128 ? -25 : 25);
    const int ticks = rng.uniform(3, 7);
    for (int i = 0; i <= ticks; ++i) {
        // Multiplying before dividing puts the last grid line exactly on the frame's far edge,
        // with no rounding error building up along the way.
        const int x = frame.x + frame.width * i / ticks;
        const int y = frame.y + frame.height * i / ticks;
        cv::line(image, {x, frame.y}, {x, frame.br().y}, grid, 1);
        cv::line(image, {frame.x, y}, {frame.br().x, y}, grid, 1);
        // The factor is drawn anew for each tick, so the numbers only look like an axis and need
        // not rise evenly. The first is 0.
        Write(image, std::to_string(i * rng.uniform(1, 20)), {x - pen.height / 2, frame.br().y + pen.height * 3 / 2},
              pen, ink);
        Write(image, Number(rng, 0, 100), {cell.x + 2, y + pen.height / 2}, pen, ink);
    }
    cv::rectangle(image, frame, ink, 1);
    const int curves = rng.uniform(1, 4);
    for (int c = 0; c < curves; ++c) {
        const cv::Scalar colour = Accent(rng);
        std::vector<cv::Point> points;
        double v = rng.uniform(0.2, 0.8);
        const double wave = rng.uniform(1.0, 8.0), phase = rng.uniform(0.0, 2 * kPi), swing = rng.uniform(0.05, 0.3);
        const bool noisy = rng.uniform(0, 2) == 1;
        for (int x = 0; x < frame.width; x += 2) {
            const double t = static_cast<double>(x) / frame.width;
            // The noisy kind lets the base level wander as a random walk with steps of sigma 0.03.
            // The smooth kind keeps the level fixed and draws nothing from the generator here. The
            // clamps keep both kinds inside the frame.
            if (noisy) v = std::clamp(v + rng.gaussian(0.03), 0.05, 0.95);
            const double y = std::clamp(v + swing * std::sin(2 * kPi * wave * t + phase), 0.02, 0.98);
            // Image rows grow downward, so the value is flipped: 0.25 in a frame 160 rows high
            // lands 120 rows below its top.
            points.emplace_back(frame.x + x, frame.y + static_cast<int>(frame.height * (1.0 - y)));
        }
        cv::polylines(image, points, false, colour, std::max(1, pen.height / 8), cv::LINE_AA);
    }
}

// A 3D view: a shaded background, a wireframe box in perspective, sometimes a tilted plane
// with texture on it (the scan shown in space), and an axis triad in a corner.
void View3D(cv::Mat& image, const cv::Rect& cell, cv::RNG& rng) {
    // The gradient and the plane's texture go through submatrices and raw pointers, which don't
    // clip as the OpenCV drawing calls do. They work from this clipped rectangle instead of
    // `cell`.
    const cv::Rect r = Inside(cell, image);
    if (r.width < 16 || r.height < 16) return;
    const cv::Scalar top = rng.uniform(0, 2) ? Bgr(rng.uniform(60, 120), rng.uniform(30, 70), rng.uniform(20, 50))
                                             : Gray(rng.uniform(60, 140));
    const cv::Scalar bottom = Gray(rng.uniform(0, 40));
    for (int y = 0; y < r.height; ++y) {
        const double t = static_cast<double>(y) / r.height;
        // Both ends have alpha 255, and the weights add up to 1, so the blend stays opaque on a
        // BGRA image.
        image(cv::Rect(r.x, r.y + y, r.width, 1)).setTo(top * (1.0 - t) + bottom * t);
    }
    // A box about the origin, turned and seen from a distance.
    const double yaw = rng.uniform(0.2, 1.3), pitch = rng.uniform(0.2, 0.7), size = rng.uniform(0.22, 0.35);
    // Turns the point about the vertical axis, then tips it about the horizontal one, and divides
    // by depth as seen from 2.5 units away. A point at depth -0.5 is enlarged 1.25 times, one at
    // 0.5 shrinks to 0.83. The box's corners lie within 0.87 of the origin, so the divisor stays
    // well above zero. `y1` is subtracted because rows grow downward.
    const auto project = [&](double x, double y, double z) {
        const double x1 = x * std::cos(yaw) - z * std::sin(yaw), z1 = x * std::sin(yaw) + z * std::cos(yaw);
        const double y1 = y * std::cos(pitch) - z1 * std::sin(pitch), z2 = y * std::sin(pitch) + z1 * std::cos(pitch);
        const double k = 2.5 / (2.5 + z2);
        const double unit = std::min(r.width, r.height) * size * 2.0;
        return cv::Point(cvRound(r.x + r.width / 2.0 + x1 * k * unit), cvRound(r.y + r.height / 2.0 - y1 * k * unit));
    };
    const cv::Scalar edge = rng.uniform(0, 2) ? Bgr(200, 60, 220) : Gray(rng.uniform(160, 240));
    for (int a = 0; a < 8; ++a) {
        for (int b = a + 1; b < 8; ++b) {
            // Corners are three-bit numbers with one bit for each axis. Two of them share an edge
            // exactly when one bit differs: 1 and 3 differ by 2 and are joined, 1 and 2 differ by
            // 3, a diagonal, and are skipped. This leaves the 12 edges.
            const int diff = a ^ b;
            if (diff != 1 && diff != 2 && diff != 4) continue;
            const auto corner = [&](int i) {
                return project(i & 1 ? 0.5 : -0.5, i & 2 ? 0.5 : -0.5, i & 4 ? 0.5 : -0.5);
            };
            cv::line(image, corner(a), corner(b), edge, 1, cv::LINE_AA);
        }
    }
    if (rng.uniform(0.0, 1.0) < 0.6) {
        // A textured plane through the box.
        const double lift = rng.uniform(-0.3, 0.3);
        // The upper side lies at depth `lift` and the lower one at -`lift`, which tilts the plane
        // within the box. The corners go round in order, as fillConvexPoly needs.
        std::vector<cv::Point> quad = {project(-0.4, 0.4, lift), project(0.4, 0.4, lift), project(0.4, -0.4, -lift),
                                       project(-0.4, -0.4, -lift)};
        // The mask has the size of the whole image so that it can be read at the same coordinates
        // as the image.
        cv::Mat plane = cv::Mat::zeros(image.size(), CV_8UC1);
        cv::fillConvexPoly(plane, quad, cv::Scalar(255));
        // Cut to the pane: the loops below use raw pointers, so this is what keeps them within the
        // image and the texture within the view.
        const cv::Rect box = cv::boundingRect(quad) & r;
        if (!box.empty()) {
            cv::Mat noise(box.size(), CV_32F);
            rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
            // Blurring turns single-pixel noise into soft grains and lowers its spread from 1 to
            // about 0.28. The factor 45 used below thus gives a spread of roughly 13 gray levels
            // around `level`.
            cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.0);
            const double level = rng.uniform(40, 110);
            const int channels = image.channels();
            for (int y = 0; y < box.height; ++y) {
                const uint8_t* m = plane.ptr<uint8_t>(box.y + y) + box.x;
                const float* n = noise.ptr<float>(y);
                uint8_t* p = image.ptr<uint8_t>(box.y + y) + box.x * channels;
                for (int x = 0; x < box.width; ++x, p += channels) {
                    if (!m[x]) continue;
                    const uint8_t v = cv::saturate_cast<uint8_t>(level + 45.0 * n[x]);
                    // Only the three colour bytes are written; a fourth channel keeps the 255 laid
                    // by the gradient.
                    p[0] = p[1] = p[2] = v;
                }
            }
        }
    }
    const cv::Point origin(r.x + r.width / 10, r.br().y - r.height / 10);
    const int arm = std::max(6, std::min(r.width, r.height) / 10);
    cv::line(image, origin, origin + cv::Point(arm, 0), Bgr(40, 40, 230), 2);
    cv::line(image, origin, origin - cv::Point(0, arm), Bgr(40, 200, 40), 2);
    cv::line(image, origin, origin + cv::Point(-arm / 2, arm / 3), Bgr(230, 80, 40), 2);
}

// A property pane: names and values, sliders, check boxes and a button or two.
void Properties(cv::Mat& image, const cv::Rect& cell, const cv::Scalar& paper, const cv::Scalar& ink,
                const cv::Scalar& accent, const Pen& pen, cv::RNG& rng) {
    Fill(image, cell, paper);
    const int step = pen.height * 5 / 2;
    const int inset = pen.height;
    for (int y = cell.y + pen.height * 2; y + pen.height < cell.br().y; y += step) {
        const int kind = rng.uniform(0, 4);
        const std::string name = MenuWord(rng);
        Write(image, name, {cell.x + inset, y}, pen, ink);
        // The values start in one column for all rows, set by the longest menu word and not by the
        // name just written, so they line up.
        const int x0 = cell.x + inset + Width("Settings", pen) + pen.height;
        const int x1 = cell.br().x - inset;
        // A pane too narrow for controls shows the names alone.
        if (x1 - x0 < pen.height * 3) continue;
        if (kind == 0) {
            Write(image, Number(rng, 0, 500), {x0, y}, pen, ink);
        } else if (kind == 1) {
            // A slider: the track, its filled part and the knob.
            const int yc = y - pen.height / 2;
            const int knob = x0 + static_cast<int>((x1 - x0) * rng.uniform(0.05, 0.95));
            cv::line(image, {x0, yc}, {x1, yc}, Shift(paper, paper[0] > 128 ? -70 : 60), std::max(1, pen.height / 5));
            cv::line(image, {x0, yc}, {knob, yc}, accent, std::max(1, pen.height / 5));
            cv::circle(image, {knob, yc}, std::max(2, pen.height / 2), accent, cv::FILLED, cv::LINE_AA);
        } else if (kind == 2) {
            const cv::Rect check(x0, y - pen.height, pen.height, pen.height);
            cv::rectangle(image, check, ink, 1);
            // Subtracting a negative point moves the box right and down by 2, and the size takes 4
            // off each side, leaving a 2 px rim. A box of 12 x 12 at (100, 50) gets a mark of 8 x
            // 8 at (102, 52).
            if (rng.uniform(0, 2)) Fill(image, check - cv::Point(-2, -2) - cv::Size(4, 4), accent);
        } else {
            const cv::Rect button(x0, y - pen.height * 3 / 2, std::min(x1 - x0, pen.height * 6), pen.height * 2);
            Fill(image, button, Shift(paper, paper[0] > 128 ? -30 : 30));
            cv::rectangle(image, Inside(button, image), Shift(paper, paper[0] > 128 ? -80 : 70), 1);
        }
    }
}

// A window's title bar, menu bar and a row of tool icons along the top of `frame`; returns
// the rows they take.
int WindowTop(cv::Mat& image, const cv::Rect& frame, const cv::Scalar& bar, const cv::Scalar& ink, const Pen& pen,
              bool menus, cv::RNG& rng) {
    const int titleHeight = pen.height * 2 + 2;
    Fill(image, cv::Rect(frame.x, frame.y, frame.width, titleHeight), Shift(bar, -15));
    Write(image, Letters(rng, 4, 10) + " - " + Letters(rng, 3, 8), {frame.x + pen.height, frame.y + pen.height * 3 / 2},
          pen, ink);
    for (int i = 0; i < 3; ++i) {
        // Counts from the right edge in odd multiples of the text height (1, 3, 5), which leaves
        // room between the three dots. The first, outermost one is the red one.
        const cv::Point c(frame.br().x - pen.height * (2 * i + 1) - 2, frame.y + titleHeight / 2);
        cv::circle(image, c, std::max(2, pen.height / 2), i == 0 ? Bgr(60, 60, 220) : Shift(bar, -60), cv::FILLED,
                   cv::LINE_AA);
    }
    int used = titleHeight;
    if (menus) {
        const int menuHeight = pen.height * 2;
        Fill(image, cv::Rect(frame.x, frame.y + used, frame.width, menuHeight), bar);
        int x = frame.x + pen.height;
        // The limit is drawn again before each word, which gives three to seven words. Every draw
        // moves the shared generator on, so adding or removing one here changes all that is drawn
        // after it for the same seed.
        for (int i = 0; i < rng.uniform(3, 8); ++i) {
            const std::string word = MenuWord(rng);
            Write(image, word, {x, frame.y + used + pen.height * 3 / 2}, pen, ink);
            x += Width(word, pen) + pen.height * 2;
        }
        used += menuHeight;
        const int toolHeight = pen.height * 2 + 4;
        Fill(image, cv::Rect(frame.x, frame.y + used, frame.width, toolHeight), Shift(bar, 6));
        const int icons = rng.uniform(4, 16);
        for (int i = 0; i < icons; ++i) {
            const cv::Rect icon(frame.x + pen.height + i * (toolHeight + 4), frame.y + used + 2, toolHeight - 4,
                                toolHeight - 4);
            // Stops at the first icon that would cross the window's right edge, so narrow windows
            // show fewer icons than drawn for.
            if (icon.br().x > frame.br().x) break;
            if (rng.uniform(0, 2))
                cv::rectangle(image, Inside(icon, image), Shift(bar, -70), 1);
            else
                cv::circle(image, (icon.tl() + icon.br()) / 2, icon.width / 3, Accent(rng), cv::FILLED, cv::LINE_AA);
        }
        used += toolHeight;
        cv::line(image, {frame.x, frame.y + used - 1}, {frame.br().x, frame.y + used - 1}, Shift(bar, -40), 1);
    }
    // With menus this is the sum of three bars. At text height 10 they take 22 + 20 + 24 = 66
    // rows, the last of which holds the separator line.
    return used;
}

// Draws the page and decides where the figure goes. The scan isn't drawn yet, so the function
// works with the area reserved for it and records in the layout what HugView and DrawFigureMarks
// need once the scan's true rectangle is known.
SurroundLayout LightPage(cv::Mat& image, cv::RNG& rng) {
    const int w = image.cols, h = image.rows;
    SurroundLayout layout;
    const double paper = rng.uniform(215, 256);
    const double warm = rng.uniform(0, 2) ? rng.uniform(0, 10) : 0.0;
    // Takes `warm` off blue and half of it off green, which tints the paper slightly yellow: 240
    // with a warmth of 8 becomes B 232, G 236, R 240.
    layout.page = Bgr(paper - warm, paper - warm / 2, paper);
    layout.ink = Gray(rng.uniform(10, 90));
    layout.view = Gray(rng.uniform(0, 10));
    image.setTo(layout.page);
    const int face = kFaces[rng.uniform(0, static_cast<int>(std::size(kFaces)))];
    const Pen pen = PenOfHeight(face, static_cast<int>(std::max(7.0, h * rng.uniform(0.011, 0.022))));

    // A light toolbar (a browser, a viewer or a word processor), sometimes with a side list.
    int top = 0;
    if (rng.uniform(0.0, 1.0) < 0.75) {
        const cv::Scalar bar = Shift(layout.page, -rng.uniform(8, 35));
        top = WindowTop(image, cv::Rect(0, 0, w, h), bar, layout.ink, pen, true, rng);
    }
    int left = 0;
    if (rng.uniform(0.0, 1.0) < 0.3 && w > 400) {
        left = static_cast<int>(w * rng.uniform(0.12, 0.22));
        Fill(image, cv::Rect(0, top, left, h - top), Shift(layout.page, -12));
        cv::line(image, {left, top}, {left, h}, Shift(layout.page, -50), 1);
        TextLines(image, cv::Rect(pen.height, top + pen.height, left - 2 * pen.height, h - top - pen.height), pen,
                  layout.ink, rng);
    }
    const int margin = std::max(4, static_cast<int>(w * rng.uniform(0.02, 0.08)));
    const cv::Rect content(left + margin, top + pen.height, w - left - 2 * margin, h - top - 2 * pen.height);

    // The figure: wide or tall, somewhere on the page, with room for its caption.
    const double widthShare = rng.uniform(0.35, 0.85);
    int viewWidth = static_cast<int>(content.width * widthShare);
    int viewHeight = static_cast<int>(viewWidth * rng.uniform(0.55, 1.3));
    viewHeight = std::min(viewHeight, static_cast<int>(content.height * 0.8));
    viewWidth = std::max(16, viewWidth);
    // The lower limits come after the cap at 80 % of the content's height, so even a tiny page
    // yields a view of 16 px a side before clipping.
    viewHeight = std::max(16, viewHeight);
    const int x = content.x + static_cast<int>((content.width - viewWidth) * rng.uniform(0.0, 1.0));
    // Three text heights are held back for the caption. On a low page the remaining room can turn
    // negative and push `y` above the content, which the max in the next line undoes.
    const int y = content.y + static_cast<int>((content.height - viewHeight - pen.height * 3) * rng.uniform(0.0, 1.0));
    layout.scanArea = Inside(cv::Rect(x, std::max(content.y, y), viewWidth, viewHeight), image);
    layout.hugScan = rng.uniform(0.0, 1.0) < 0.45;
    // Axes and a colour bar go only with a scan that sits straight on the page. Over many pages,
    // about 27 % get axes (0.45 x 0.6) and 18 % a bar (0.45 x 0.4). When hugScan is false, no
    // number is drawn for either.
    layout.axes = layout.hugScan && rng.uniform(0.0, 1.0) < 0.6;
    layout.colourBar = layout.hugScan && rng.uniform(0.0, 1.0) < 0.4;

    // Text above and below the figure (and beside it where there is room), a caption under it.
    const cv::Rect& a = layout.scanArea;
    // DrawFigureMarks later puts ticks and numbers outside the scan, so the text keeps twice the
    // distance when axes are due.
    const int gap = pen.height * (layout.axes ? 4 : 2);
    TextLines(image, cv::Rect(content.x, content.y, content.width, std::max(0, a.y - gap - content.y)), pen,
              layout.ink, rng);
    const int below = a.br().y + gap + pen.height * 2;
    if (below < content.br().y) {
        Write(image, "Fig. " + std::to_string(rng.uniform(1, 30)) + " " + Letters(rng, 3, 9) + " " + Letters(rng, 2, 8),
              {a.x, a.br().y + gap + pen.height}, pen, layout.ink);
        TextLines(image, cv::Rect(content.x, below, content.width, content.br().y - below), pen, layout.ink, rng);
    }
    // Leaves a twelfth of the width for the colour bar. On 1920 columns that is 160 px, while the
    // bar starts 38 px from the scan and is 32 wide, so its numbers fit as well.
    const int besideX = a.br().x + gap * 2 + (layout.colourBar ? w / 12 : 0);
    if (content.br().x - besideX > w / 6)
        TextLines(image, cv::Rect(besideX, a.y, content.br().x - besideX, a.height), pen, layout.ink, rng);
    if (a.x - gap * 2 - content.x > w / 6)
        TextLines(image, cv::Rect(content.x, a.y, a.x - gap * 2 - content.x, a.height), pen, layout.ink, rng);
    // Painted after the text, so the area handed back is one flat colour whatever was drawn
    // before.
    Fill(image, a, layout.view);
    return layout;
}

// Round buttons in a row across `band`, the middle one larger (freeze), each with a glyph.
void RoundButtons(cv::Mat& image, const cv::Rect& band, const cv::Scalar& face, const cv::Scalar& glyph,
                  const cv::Scalar& accent, cv::RNG& rng) {
    const int count = rng.uniform(3, 6);
    // A third of each button's share of the width at most, so neighbours don't touch, and less
    // than half the band's height. With 4 buttons in a band of 600 x 100 this is min(48, 50) = 48.
    // The floor of 4 wins in very small bands.
    const int radius = std::max(4, std::min(band.height / 2 - 2, band.width / (count * 3)));
    for (int i = 0; i < count; ++i) {
        const bool main = i == count / 2;
        const int r = main ? radius : radius * 2 / 3;
        // Centres lie in the middle of equal shares: 4 buttons across 600 px stand at 75, 225, 375
        // and 525.
        const cv::Point c(band.x + band.width * (2 * i + 1) / (2 * count), band.y + band.height / 2);
        cv::circle(image, c, r, main ? accent : face, cv::FILLED, cv::LINE_AA);
        if (main) {
            // Two upright bars, a pause sign, sized in fractions of the radius.
            Fill(image, cv::Rect(c.x - r / 3, c.y - r / 3, r / 4 + 1, r * 2 / 3), glyph);
            Fill(image, cv::Rect(c.x + r / 8, c.y - r / 3, r / 4 + 1, r * 2 / 3), glyph);
        } else {
            cv::circle(image, c, std::max(1, r / 2), glyph, std::max(1, r / 8), cv::LINE_AA);
        }
    }
}

// Works from top to bottom: `y` tracks the rows used by the bars and the card, the scan area
// follows, and the rest of the screen becomes `controls`. A portrait screen has the controls below
// the scan, a landscape one beside it.
SurroundLayout Phone(cv::Mat& image, bool light, cv::RNG& rng) {
    const int w = image.cols, h = image.rows;
    SurroundLayout layout;
    layout.page = light ? Gray(rng.uniform(232, 253)) : Gray(rng.uniform(0, 32));
    layout.ink = light ? Gray(rng.uniform(20, 70)) : Gray(rng.uniform(190, 245));
    layout.view = Gray(rng.uniform(0, 6));
    image.setTo(layout.page);
    const cv::Scalar accent = Accent(rng);
    const cv::Scalar card = Shift(layout.page, light ? -14 : 22);
    const int shortSide = std::min(w, h);
    const int face = kFaces[rng.uniform(0, 2)];
    const Pen pen = PenOfHeight(face, static_cast<int>(shortSide * rng.uniform(0.022, 0.034)));

    // Status bar: the time at the left, signal bars and a battery at the right.
    const int status = static_cast<int>(h * rng.uniform(0.022, 0.04));
    const Pen small = PenOfHeight(face, std::max(6, status * 3 / 5));
    Write(image, std::to_string(rng.uniform(1, 13)) + ":" + std::to_string(rng.uniform(10, 60)),
          {small.height, status - status / 5}, small, layout.ink);
    const int battery = small.height * 2;
    cv::rectangle(image, Inside(cv::Rect(w - battery - small.height, status / 5, battery, status * 3 / 5), image),
                  layout.ink, 1);
    Fill(image, cv::Rect(w - battery - small.height + 2, status / 5 + 2, battery * 2 / 3, status * 3 / 5 - 4),
         layout.ink);
    // The bars are 2, 4, 6 and 8 px high. The start row rises by as much as the height grows, so
    // they share one foot line, level with the baseline of the time.
    for (int i = 0; i < 4; ++i)
        Fill(image, cv::Rect(w - battery * 3 + i * 4, status - status / 5 - i * 2 - 2, 3, i * 2 + 2), layout.ink);

    // App bar: back arrow, title, icons; sometimes a card with the probe's name and values.
    const int bar = static_cast<int>(h * rng.uniform(0.045, 0.08));
    Fill(image, cv::Rect(0, status, w, bar), light ? Shift(layout.page, -8) : Shift(layout.page, 10));
    const cv::Point arrow(pen.height * 2, status + bar / 2);
    cv::line(image, arrow, arrow + cv::Point(pen.height, -pen.height), layout.ink, std::max(1, pen.height / 6), cv::LINE_AA);
    cv::line(image, arrow, arrow + cv::Point(pen.height, pen.height), layout.ink, std::max(1, pen.height / 6), cv::LINE_AA);
    Write(image, MenuWord(rng) + " " + Letters(rng, 3, 8), {pen.height * 4, status + bar / 2 + pen.height / 2}, pen,
          layout.ink);
    for (int i = 0; i < rng.uniform(1, 4); ++i)
        cv::circle(image, {w - pen.height * (3 * i + 2), status + bar / 2}, pen.height * 2 / 3, layout.ink,
                   std::max(1, pen.height / 6), cv::LINE_AA);
    int y = status + bar;
    if (rng.uniform(0.0, 1.0) < 0.4) {
        const int cardHeight = pen.height * 4;
        const cv::Rect c(pen.height, y + pen.height / 2, w - pen.height * 2, cardHeight);
        Fill(image, c, card);
        Write(image, MenuWord(rng) + " " + Letters(rng, 4, 8), {c.x + pen.height, c.y + pen.height * 3 / 2}, pen,
              layout.ink);
        Write(image, "MI " + Number(rng, 0, 2) + "  TIS " + Number(rng, 0, 2), {c.x + pen.height, c.y + pen.height * 3},
              small, layout.ink);
        y = c.br().y + pen.height / 2;
    }

    const bool portrait = h >= w;
    cv::Rect controls;
    if (portrait) {
        // One portrait screen in three has the scan from edge to edge; the others get a margin of
        // up to 6 % of the width on each side.
        const int margin = rng.uniform(0, 3) == 0 ? 0 : static_cast<int>(w * rng.uniform(0.0, 0.06));
        const int gap = static_cast<int>(h * rng.uniform(0.0, 0.06));
        const int height = static_cast<int>(h * rng.uniform(0.3, 0.55));
        layout.scanArea = Inside(cv::Rect(margin, y + gap, w - 2 * margin, height), image);
        controls = cv::Rect(0, layout.scanArea.br().y, w, h - layout.scanArea.br().y);
    } else {
        const int width = static_cast<int>(w * rng.uniform(0.5, 0.75));
        // The scan lies flush with the left or the right edge, and the controls take the opposite
        // side for the full height under the bars.
        const int x = rng.uniform(0, 2) ? 0 : w - width;
        layout.scanArea = Inside(cv::Rect(x, y, width, h - y - static_cast<int>(h * rng.uniform(0.0, 0.12))), image);
        controls = x == 0 ? cv::Rect(width, y, w - width, h - y) : cv::Rect(0, y, w - width, h - y);
    }

    // Below (or beside) the scan: chips of values, a slider, sometimes a menu, round buttons,
    // and a bottom navigation bar with icons and labels.
    const int step = pen.height * 3;
    // `cy` is the baseline of the next row of controls. Each block below runs only if a further
    // step fits and then moves `cy` on, so short screens drop rows instead of overlapping them.
    int cy = controls.y + pen.height * 2;
    const int cx = controls.x + pen.height;
    if (cy + step < controls.br().y) {
        int x = cx;
        for (int i = 0; i < rng.uniform(2, 5); ++i) {
            const std::string chip = MenuWord(rng) + " " + Number(rng, 0, 100);
            const int cw = Width(chip, small) + small.height * 2;
            if (x + cw > controls.br().x) break;
            // Starts one and a half text heights above the baseline and is two high, which leaves
            // half a height of padding above and below the text.
            Fill(image, cv::Rect(x, cy - small.height * 3 / 2, cw, small.height * 2), card);
            Write(image, chip, {x + small.height, cy}, small, layout.ink);
            x += cw + small.height;
        }
        cy += step;
    }
    if (cy + step < controls.br().y && rng.uniform(0.0, 1.0) < 0.7) {
        const int yc = cy - pen.height / 2;
        const int x1 = controls.br().x - pen.height * 2;
        const int knob = cx + static_cast<int>((x1 - cx) * rng.uniform(0.1, 0.9));
        cv::line(image, {cx, yc}, {x1, yc}, Shift(card, light ? -40 : 40), std::max(2, pen.height / 4));
        cv::line(image, {cx, yc}, {knob, yc}, accent, std::max(2, pen.height / 4));
        cv::circle(image, {knob, yc}, pen.height * 2 / 3, accent, cv::FILLED, cv::LINE_AA);
        cy += step;
    }
    const int nav = static_cast<int>(h * rng.uniform(0.05, 0.08));
    // Whatever the rows above have left over, after the navigation bar, limits the button band.
    // The result can be negative on a crowded screen; the test for more than 8 rows further down
    // then skips the buttons.
    const int buttons = std::min(static_cast<int>(shortSide * rng.uniform(0.12, 0.22)), controls.br().y - nav - cy);
    if (rng.uniform(0.0, 1.0) < 0.35 && controls.br().y - nav - buttons - cy > step * 3) {
        // An open menu: a card with a few items, one of them highlighted.
        const int items = std::min(rng.uniform(3, 7), (controls.br().y - nav - buttons - cy) / step - 1);
        const cv::Rect menu(cx, cy, std::min(controls.width - pen.height * 2, pen.height * 16), items * step);
        Fill(image, menu, card);
        const int chosen = rng.uniform(0, std::max(1, items));
        for (int i = 0; i < items; ++i) {
            if (i == chosen) Fill(image, cv::Rect(menu.x, menu.y + i * step, menu.width, step), Shift(card, light ? -20 : 25));
            Write(image, MenuWord(rng), {menu.x + pen.height, menu.y + i * step + step / 2 + pen.height / 2}, pen,
                  layout.ink);
        }
        cy = menu.br().y + pen.height;
    }
    if (buttons > 8)
        RoundButtons(image, cv::Rect(controls.x, controls.br().y - nav - buttons, controls.width, buttons), card,
                     layout.ink, accent, rng);
    const cv::Rect navBar(controls.x, controls.br().y - nav, controls.width, nav);
    Fill(image, navBar, Shift(layout.page, light ? -10 : 12));
    const int tabs = rng.uniform(3, 6);
    for (int i = 0; i < tabs; ++i) {
        const cv::Point c(navBar.x + navBar.width * (2 * i + 1) / (2 * tabs), navBar.y + nav / 3);
        cv::circle(image, c, std::max(2, nav / 6), i == 0 ? accent : layout.ink, std::max(1, nav / 20), cv::LINE_AA);
        const std::string label = MenuWord(rng);
        // A label wider than its tab's share is left out, so labels of neighbouring tabs don't run
        // together.
        if (Width(label, small) < navBar.width / tabs - small.height)
            Write(image, label, {c.x - Width(label, small) / 2, navBar.y + nav * 5 / 6}, small, layout.ink);
    }
    // Painted last, to cover any control or text that reached into the scan area.
    Fill(image, layout.scanArea, layout.view);
    return layout;
}

SurroundLayout Panels(cv::Mat& image, bool light, cv::RNG& rng) {
    const int w = image.cols, h = image.rows;
    SurroundLayout layout;
    const cv::Scalar panel = light ? Gray(rng.uniform(220, 246)) : Gray(rng.uniform(35, 75));
    layout.page = panel;
    layout.ink = light ? Gray(rng.uniform(15, 70)) : Gray(rng.uniform(190, 235));
    layout.view = Gray(rng.uniform(0, 8));
    image.setTo(panel);
    const cv::Scalar accent = Accent(rng);
    const int face = kFaces[rng.uniform(0, static_cast<int>(std::size(kFaces)))];
    const Pen pen = PenOfHeight(face, static_cast<int>(std::max(7.0, h * rng.uniform(0.011, 0.02))));
    const int top = WindowTop(image, cv::Rect(0, 0, w, h), Shift(panel, light ? -10 : 10), layout.ink, pen, true, rng);
    const int statusHeight = pen.height * 2;
    Fill(image, cv::Rect(0, h - statusHeight, w, statusHeight), Shift(panel, light ? -12 : 12));
    Write(image, Letters(rng, 3, 8) + " " + Number(rng, 0, 1000) + " fps", {pen.height, h - pen.height / 2}, pen,
          layout.ink);

    // A grid of panes; the scan takes one cell (sometimes two stacked), the rest are plots,
    // a 3D view, property panes or a log.
    const cv::Rect client(0, top, w, h - top - statusHeight);
    const int cols = rng.uniform(2, 4), rows = rng.uniform(1, 3);
    const int gap = rng.uniform(2, 7);
    std::vector<int> xs = {client.x}, ys = {client.y};
    // The inner edges wander by at most a quarter of a column, so they stay in rising order. With
    // 3 columns on 1200 px the first falls between 300 and 500, the second between 700 and 900.
    // The rows below wander by at most a fifth.
    for (int c = 1; c < cols; ++c) xs.push_back(client.x + static_cast<int>(client.width * (c + rng.uniform(-0.25, 0.25)) / cols));
    for (int r = 1; r < rows; ++r) ys.push_back(client.y + static_cast<int>(client.height * (r + rng.uniform(-0.2, 0.2)) / rows));
    // The client's far edges close both lists, so cell c runs from xs[c] to xs[c + 1] without a
    // special case for the last one.
    xs.push_back(client.br().x);
    ys.push_back(client.br().y);
    const int scanCol = rng.uniform(0, cols);
    // A tall scan takes both rows of its column. It needs rows == 2, which is also what makes
    // ys[2] valid further down.
    const bool tall = rows > 1 && rng.uniform(0.0, 1.0) < 0.5;
    const int scanRow = tall ? 0 : rng.uniform(0, rows);
    int kind = rng.uniform(0, 4);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const cv::Rect cell(xs[c] + gap, ys[r] + gap, xs[c + 1] - xs[c] - 2 * gap, ys[r + 1] - ys[r] - 2 * gap);
            if (cell.width < 16 || cell.height < 16) continue;
            // Each pane has a title strip.
            const int strip = pen.height * 2;
            Fill(image, cv::Rect(cell.x, cell.y, cell.width, strip), Shift(panel, light ? -25 : 20));
            Write(image, MenuWord(rng), {cell.x + pen.height / 2, cell.y + pen.height * 3 / 2}, pen, layout.ink);
            const cv::Rect body(cell.x, cell.y + strip, cell.width, cell.height - strip);
            if (c == scanCol && (r == scanRow || (tall && r == 1))) {
                if (r == scanRow)
                    layout.scanArea = tall ? cv::Rect(body.x, body.y, body.width, ys[2] - gap - body.y) : body;
                continue;
            }
            const cv::Scalar paper = light ? Gray(rng.uniform(238, 256)) : Gray(rng.uniform(20, 50));
            // The first kind is random, and the rest follow in turn, so no kind repeats until all
            // four have appeared. Only cells without the scan move the counter on.
            switch (kind++ % 4) {
                case 0:
                    LinePlot(image, body, paper, layout.ink, pen, rng);
                    break;
                case 1:
                    View3D(image, body, rng);
                    break;
                case 2:
                    Properties(image, body, paper, layout.ink, accent, pen, rng);
                    break;
                default:
                    Fill(image, body, paper);
                    // Moves the box right by half a text height and narrows it by a whole one,
                    // which gives the same inset on both sides.
                    TextLines(image, body - cv::Point(-pen.height / 2, 0) - cv::Size(pen.height, 0), pen, layout.ink,
                              rng);
                    break;
            }
        }
    }
    // Reached when the scan's cell was skipped as too small or its title strip left no rows. The
    // left half of the client area then serves, drawn over whatever panes are there.
    if (layout.scanArea.empty())
        layout.scanArea = cv::Rect(client.x + gap, client.y + gap, client.width / 2, client.height - 2 * gap);
    layout.scanArea = Inside(layout.scanArea, image);
    Fill(image, layout.scanArea, layout.view);
    return layout;
}

}  // namespace

// Paints the whole image and returns where the scan belongs, with the colours and marks that go
// with it. It has to run before the scan is drawn, because each of the three painters first
// overwrites every pixel. HugView and DrawFigureMarks take the returned layout together with the
// true rectangle. lightTheme has no effect on a light page, and kMachine is drawn like kPanels.
SurroundLayout DrawSurround(cv::Mat& image, const ScreenRecipe& recipe, cv::RNG& rng) {
    switch (recipe.surround) {
        case ScreenRecipe::Surround::kLightPage:
            return LightPage(image, rng);
        case ScreenRecipe::Surround::kPhone:
            return Phone(image, recipe.lightTheme, rng);
        case ScreenRecipe::Surround::kPanels:
        case ScreenRecipe::Surround::kMachine:
            break;
    }
    return Panels(image, recipe.lightTheme, rng);
}

// Paints the view around the scan's box in the page colour, so the scan seems to lie straight on
// the page. Four strips do it without touching the box: with a view of 400 x 300 at (100, 50) and
// a truth of 300 x 250 at (150, 80), they are 30 rows above, 20 below and 50 columns at either
// side. The box's own corners keep the view's colour.
void HugView(cv::Mat& image, const SurroundLayout& layout, const cv::Rect& truth) {
    if (!layout.hugScan || truth.empty()) return;
    const cv::Rect& a = layout.scanArea;
    Fill(image, cv::Rect(a.x, a.y, a.width, truth.y - a.y), layout.page);
    Fill(image, cv::Rect(a.x, truth.br().y, a.width, a.br().y - truth.br().y), layout.page);
    Fill(image, cv::Rect(a.x, truth.y, truth.x - a.x, truth.height), layout.page);
    Fill(image, cv::Rect(truth.br().x, truth.y, a.br().x - truth.br().x, truth.height), layout.page);
}

void DrawViewText(cv::Mat& image, const cv::Rect& view, const cv::Rect& truth, cv::RNG& rng) {
    if (truth.empty() || rng.uniform(0.0, 1.0) < 0.35) return;
    const Pen pen = PenOfHeight(kFaces[rng.uniform(0, 2)], std::max(6, static_cast<int>(image.rows * rng.uniform(0.008, 0.016))));
    const cv::Scalar ink = Gray(rng.uniform(140, 235));
    const int gap = pen.height / 2 + 2;
    // Drawn through views of the image, which clip the text to each part.
    const cv::Rect parts[] = {cv::Rect(view.x, view.y, truth.x - gap - view.x, view.height),
                              cv::Rect(truth.br().x + gap, view.y, view.br().x - truth.br().x - gap, view.height),
                              cv::Rect(truth.x, view.y, truth.width, truth.y - gap - view.y)};
    for (const cv::Rect& part : parts) {
        const cv::Rect r = Inside(part, image);
        if (r.width < pen.height * 4 || r.height < pen.height * 2) continue;
        cv::Mat region = image(r);
        // Coordinates count from the part's own corner. The limit is drawn again for each row and
        // lies between 6 and 26 text heights, so a part that is high enough gets 3 to 13 lines.
        for (int y = pen.height + 2; y < r.height && y < pen.height * 2 * rng.uniform(3, 14); y += pen.height * 2)
            Write(region, MenuWord(rng) + " " + Number(rng, 0, 100), {2, y}, pen, ink);
    }
}

// Draws outside the truth only, using its final position, so it must follow the scan. It also
// belongs after HugView, whose strips would paint over ticks and numbers that lie within the view.
void DrawFigureMarks(cv::Mat& image, const SurroundLayout& layout, const cv::Rect& truth, cv::RNG& rng) {
    if (truth.empty()) return;
    const Pen pen = PenOfHeight(cv::FONT_HERSHEY_SIMPLEX, std::max(7, image.rows / 70));
    const int tick = std::max(3, pen.height / 2);
    if (layout.axes) {
        // Ticks pointing away from the scan, one pixel clear of it, and their numbers.
        const int steps = rng.uniform(4, 9);
        // The numbers across start at a multiple of 5 from -100 to 95 and rise by 5, 10 or 15. A
        // start of -40 with a stride of 10 and 4 steps reads -40, -30, -20, -10, 0, while the
        // numbers down the side begin at 0.
        const int start = rng.uniform(-20, 20) * 5;
        const int stride = rng.uniform(1, 4) * 5;
        for (int i = 0; i <= steps; ++i) {
            // Uses width - 1 so that the last tick meets the scan's last column and not the one
            // after it: a width of 301 in 4 steps gives offsets 0, 75, 150, 225 and 300.
            const int x = truth.x + (truth.width - 1) * i / steps;
            const int y = truth.y + (truth.height - 1) * i / steps;
            cv::line(image, {x, truth.br().y + 1}, {x, truth.br().y + tick}, layout.ink, 1);
            cv::line(image, {truth.x - 2, y}, {truth.x - 1 - tick, y}, layout.ink, 1);
            const std::string across = std::to_string(start + i * stride);
            Write(image, across, {x - Width(across, pen) / 2, truth.br().y + tick + pen.height * 3 / 2}, pen, layout.ink);
            const std::string down = std::to_string(i * stride);
            Write(image, down, {truth.x - tick - Width(down, pen) - 4, y + pen.height / 2}, pen, layout.ink);
        }
    }
    if (layout.colourBar) {
        const int x = truth.br().x + std::max(4, image.cols / 50);
        const int width = std::max(4, image.cols / 60);
        for (int r = 0; r < truth.height; ++r)
            Fill(image, cv::Rect(x, truth.y + r, width, 1), Gray(255.0 * (truth.height - 1 - r) / std::max(1, truth.height - 1)));
        cv::rectangle(image, Inside(cv::Rect(x, truth.y, width, truth.height), image), layout.ink, 1);
        for (int i = 0; i <= 4; ++i)
            Write(image, std::to_string(i * 10 + 20), {x + width + 3, truth.br().y - truth.height * i / 4}, pen, layout.ink);
    }
}

}  // namespace vistrel::synth
