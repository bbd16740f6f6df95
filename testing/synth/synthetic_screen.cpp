// Renders synthetic ultrasound machine screens: the interface is drawn first, then the
// scan texture is laid into it through a mask whose bounding box is the truth.
#include "synthetic_screen.h"

#include "synthetic_surround.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace vistrel::synth {
namespace {

constexpr int kLeastSide = 64;
constexpr double kPi = 3.14159265358979323846;

// Speckle grain relative to the screen: a scan shown on a larger screen is drawn larger,
// so one grain covers about one pixel of a 600-pixel-wide view of the screen.
constexpr double kTexelPerRootPixel = 1.0 / 600.0;
// Speckle contrast in gray levels per standard deviation of the log-compressed echo.
constexpr double kSpeckleContrast = 10.0;

const char* const kWords[] = {"Gen",  "THI",    "Res",    "Pen",     "MI",    "TIS",    "TIB",    "Gn",
                              "DR",   "Frq",    "Depth",  "Focus",   "Zoom",  "Cine",   "Auto",   "Abd",
                              "Crd",  "Vas",    "SmP",    "Exam",    "Probe", "Preset", "Review", "Save",
                              "Clip", "Freeze", "Report", "Measure", "2D",    "CF",     "PW",     "Dual"};
const char* const kUnits[] = {"", "", "cm", "Hz", "dB", "%", "mm"};

double Uniform(cv::RNG& rng, double lo, double hi) { return rng.uniform(lo, hi); }

int UniformInt(cv::RNG& rng, int lo, int hiExclusive) { return rng.uniform(lo, hiExclusive); }

bool Chance(cv::RNG& rng, double p) { return rng.uniform(0.0, 1.0) < p; }

cv::Scalar Gray(double level) { return cv::Scalar(level, level, level, 255); }

std::string RandomWord(cv::RNG& rng) {
    return kWords[UniformInt(rng, 0, static_cast<int>(std::size(kWords)))];
}

std::string RandomValue(cv::RNG& rng) {
    char text[32];
    if (Chance(rng, 0.5)) {
        std::snprintf(text, sizeof text, "%d%s", UniformInt(rng, 0, 120),
                      kUnits[UniformInt(rng, 0, static_cast<int>(std::size(kUnits)))]);
    } else {
        std::snprintf(text, sizeof text, "%.1f%s", Uniform(rng, 0.0, 15.0),
                      kUnits[UniformInt(rng, 0, static_cast<int>(std::size(kUnits)))]);
    }
    return text;
}

// Text of about `height` pixels from its baseline up.
struct Font {
    double scale;
    int thickness;
    int height;
};

Font FontOfHeight(int height) {
    constexpr int kFace = cv::FONT_HERSHEY_SIMPLEX;
    int baseline = 0;
    const int unit = cv::getTextSize("Hg", kFace, 1.0, 1, &baseline).height;
    Font font;
    font.scale = static_cast<double>(height) / unit;
    font.thickness = std::max(1, static_cast<int>(std::lround(height / 13.0)));
    font.height = height;
    return font;
}

void DrawText(cv::Mat& image, const std::string& text, cv::Point baselineStart, const Font& font,
              const cv::Scalar& colour) {
    cv::putText(image, text, baselineStart, cv::FONT_HERSHEY_SIMPLEX, font.scale, colour, font.thickness,
                cv::LINE_AA);
}

int TextWidth(const std::string& text, const Font& font) {
    int baseline = 0;
    return cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, font.scale, font.thickness, &baseline).width;
}

// A flat button with a lighter outline and a centred label.
void DrawButton(cv::Mat& image, const cv::Rect& box, double shade, const Font& font, cv::RNG& rng) {
    cv::rectangle(image, box, Gray(shade), cv::FILLED);
    cv::rectangle(image, box, Gray(std::min(255.0, shade + 35.0)), 1);
    const std::string label = RandomWord(rng);
    const int textWidth = TextWidth(label, font);
    if (textWidth < box.width - 4 && font.height < box.height - 2) {
        const cv::Point origin(box.x + (box.width - textWidth) / 2, box.y + (box.height + font.height) / 2);
        DrawText(image, label, origin, font, Gray(215));
    }
}

struct Layout {
    int bandHeight = 0;     // information band along the top, 0 when there is none
    int titleHeight = 0;    // rows above the panels (the band, or a line of text on the background)
    int toolbarHeight = 0;  // toolbar along the bottom
    int leftWidth = 0;      // left panel
    int rightWidth = 0;     // right panel
    cv::Rect scanArea;      // the space between the panels, title and toolbar
};

Layout ChooseLayout(const ScreenRecipe& recipe, cv::RNG& rng) {
    const int w = recipe.width;
    const int h = recipe.height;
    Layout layout;
    if (recipe.infoBand) layout.bandHeight = static_cast<int>(h * Uniform(rng, 0.04, 0.075));
    layout.titleHeight = recipe.infoBand ? layout.bandHeight : static_cast<int>(h * Uniform(rng, 0.035, 0.06));
    layout.toolbarHeight = static_cast<int>(h * Uniform(rng, 0.05, 0.085));
    const double leftShare =
        recipe.scene == Scene::kThumbnail ? Uniform(rng, 0.17, 0.2) : Uniform(rng, 0.1, 0.18);
    layout.leftWidth = static_cast<int>(w * leftShare);
    layout.rightWidth = static_cast<int>(w * Uniform(rng, 0.08, 0.14));
    const int margin = std::max(2, h / 80);
    const int top = layout.titleHeight + margin;
    const int bottom = h - layout.toolbarHeight - margin;
    const int left = layout.leftWidth + margin;
    const int right = w - layout.rightWidth - margin;
    layout.scanArea = cv::Rect(left, top, std::max(8, right - left), std::max(8, bottom - top));
    return layout;
}

// The interface around the scan: background, band or title line, panels, toolbar.
void DrawInterface(cv::Mat& image, const Layout& layout, double background, cv::RNG& rng) {
    const int w = image.cols;
    const int h = image.rows;
    const Font font = FontOfHeight(std::max(7, static_cast<int>(h * Uniform(rng, 0.016, 0.021))));
    // Panel text that would run into the scan area is left out.
    const auto fits = [&](const std::string& text, int panelWidth) {
        return TextWidth(text, font) < panelWidth - font.height;
    };

    // Band or title line.
    if (layout.bandHeight > 0) {
        const double level = Uniform(rng, background + 30.0, background + 80.0);
        const double blue = Uniform(rng, 0.0, 25.0);
        cv::rectangle(image, cv::Rect(0, 0, w, layout.bandHeight),
                      cv::Scalar(level + blue, level, level - blue / 2, 255), cv::FILLED);
        // Cells separated by darker lines, each with a line of text.
        const int cells = UniformInt(rng, 2, 5);
        for (int c = 0; c < cells; ++c) {
            const int x0 = w * c / cells;
            if (c > 0) cv::line(image, {x0, 0}, {x0, layout.bandHeight - 1}, Gray(level - 20), 1);
            const std::string text = RandomWord(rng) + " " + RandomValue(rng);
            DrawText(image, text, {x0 + font.height / 2, (layout.bandHeight + font.height) / 2}, font,
                     Gray(235));
        }
    } else {
        DrawText(image, RandomWord(rng) + ", " + RandomWord(rng),
                 {font.height, layout.titleHeight - font.height / 3}, font, Gray(225));
        const std::string stamp = RandomValue(rng) + "  " + std::to_string(UniformInt(rng, 10, 24)) + ":" +
                                  std::to_string(UniformInt(rng, 10, 60));
        DrawText(image, stamp,
                 {w - TextWidth(stamp, font) - font.height, layout.titleHeight - font.height / 3}, font,
                 Gray(225));
    }

    // Left panel: parameter lines, sometimes buttons; buttons of one panel differ in shade
    // so that no row holds a long run of one level.
    const int lineStep = font.height * 2;
    const int panelTop = layout.titleHeight + font.height * 2;
    const int panelBottom = h - layout.toolbarHeight - font.height;
    int y = panelTop;
    while (y < panelBottom - lineStep && y < layout.titleHeight + (panelBottom - layout.titleHeight) * 0.55) {
        const std::string line = RandomWord(rng) + " " + RandomValue(rng);
        const double level = Uniform(rng, 180, 240);
        if (fits(line, layout.leftWidth)) DrawText(image, line, {font.height / 2, y}, font, Gray(level));
        y += lineStep;
    }
    const int buttonHeight = font.height * 2;
    y += font.height;
    if (layout.leftWidth > font.height * 6) {
        for (int b = 0; b < UniformInt(rng, 1, 4) && y + buttonHeight < panelBottom - lineStep * 4; ++b) {
            const cv::Rect box(font.height / 2, y, layout.leftWidth - font.height * 2, buttonHeight);
            DrawButton(image, box, Uniform(rng, background + 20, background + 60), font, rng);
            y += buttonHeight + font.height;
        }
    }

    // Right panel: values, a gray-scale bar, small status icons.
    const int rightX = w - layout.rightWidth + font.height / 2;
    y = panelTop;
    for (int i = 0; i < UniformInt(rng, 3, 7) && y < panelBottom; ++i) {
        const std::string name = RandomWord(rng);
        const std::string value = RandomValue(rng);
        const double level = Uniform(rng, 170, 230);
        if (fits(name, layout.rightWidth)) DrawText(image, name, {rightX, y}, font, Gray(level));
        if (fits(value, layout.rightWidth))
            DrawText(image, value, {rightX, y + font.height + font.height / 2}, font, Gray(level));
        y += lineStep + font.height * 3 / 2;
    }
    const int barWidth = std::max(3, w / 90);
    const int barHeight = std::max(8, h / 4);
    if (y + barHeight < panelBottom && rightX + barWidth <= w) {
        cv::Mat bar = image(cv::Rect(rightX, y, barWidth, barHeight));
        for (int r = 0; r < barHeight; ++r)
            bar.row(r).setTo(Gray(255.0 * (barHeight - 1 - r) / (barHeight - 1)));
        y += barHeight + font.height;
    }
    for (int i = 0; i < 3 && y + font.height * 2 < panelBottom; ++i) {
        const cv::Rect icon(rightX, y, font.height * 2, font.height + font.height / 2);
        cv::rectangle(image, icon, Gray(Uniform(rng, 120, 200)), 1);
        y += font.height * 3;
    }

    // Toolbar: a row of buttons of one shade, or one plain bar with labels.
    const cv::Rect toolbar(0, h - layout.toolbarHeight, w, layout.toolbarHeight);
    const double shade = Uniform(rng, background + 15, background + 50);
    if (Chance(rng, 0.6)) {
        const int count = UniformInt(rng, 4, 8);
        const int start = static_cast<int>(w * Uniform(rng, 0.05, 0.2));
        const int span = static_cast<int>(w * Uniform(rng, 0.6, 0.9)) - start;
        const int step = std::max(4, span / count);
        for (int b = 0; b < count; ++b) {
            const cv::Rect box(start + b * step, toolbar.y + toolbar.height / 6, step - std::max(2, w / 300),
                               toolbar.height * 2 / 3);
            DrawButton(image, box & cv::Rect(0, 0, w, h), shade, font, rng);
        }
    } else {
        cv::rectangle(image, toolbar, Gray(shade), cv::FILLED);
        for (int x = font.height; x < w - font.height * 8; x += w / 6)
            DrawText(image, RandomWord(rng) + " " + RandomValue(rng),
                     {x, toolbar.y + (toolbar.height + font.height) / 2}, font, Gray(220));
    }
}

// Log-compressed speckle over a slowly varying tissue brightness, as gray levels (CV_32F)
// of `size`. Blocks of a few grains hold many levels with a moderate spread.
cv::Mat RenderSpeckle(cv::Size size, double texel, cv::RNG& rng) {
    const cv::Size grid(std::max(2, static_cast<int>(std::ceil(size.width / texel))),
                        std::max(2, static_cast<int>(std::ceil(size.height / texel))));
    // A complex echo field blurred by the point spread (wider across than along the beam).
    cv::Mat re(grid, CV_32F), im(grid, CV_32F);
    rng.fill(re, cv::RNG::NORMAL, 0.0, 1.0);
    rng.fill(im, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(re, re, cv::Size(0, 0), 0.9, 0.6);
    cv::GaussianBlur(im, im, cv::Size(0, 0), 0.9, 0.6);
    cv::Mat magnitude;
    cv::magnitude(re, im, magnitude);
    cv::max(magnitude, 1e-4, magnitude);
    cv::Mat echo;
    cv::log(magnitude, echo);
    cv::Scalar mean, deviation;
    cv::meanStdDev(echo, mean, deviation);
    echo = (echo - mean[0]) / deviation[0];

    // Tissue: a coarse random field, darker with depth, a few brighter layers and sometimes
    // a darker (fluid) pocket that still keeps some echo.
    cv::Mat coarse(UniformInt(rng, 3, 7), UniformInt(rng, 3, 7), CV_32F);
    rng.fill(coarse, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat tissue;
    cv::resize(coarse, tissue, grid, 0, 0, cv::INTER_CUBIC);
    const double low = Uniform(rng, 42, 60);
    const double high = Uniform(rng, 95, 125);
    tissue = tissue * (high - low) + low;
    const double depthDrop = Uniform(rng, 0.0, 15.0);
    for (int r = 0; r < grid.height; ++r) tissue.row(r) -= depthDrop * r / grid.height;
    cv::Mat features = cv::Mat::zeros(grid, CV_32F);
    for (int i = 0; i < UniformInt(rng, 1, 4); ++i) {
        const cv::Point centre(UniformInt(rng, 0, grid.width), UniformInt(rng, grid.height / 8, grid.height));
        const cv::Size axes(UniformInt(rng, grid.width / 6, grid.width / 2 + 1),
                            std::max(1, grid.height / 60));
        cv::ellipse(features, centre, axes, Uniform(rng, -15, 15), 0, 360, cv::Scalar(Uniform(rng, 25, 40)),
                    cv::FILLED);
    }
    if (Chance(rng, 0.6)) {
        const cv::Point centre(UniformInt(rng, grid.width / 4, grid.width * 3 / 4 + 1),
                               UniformInt(rng, grid.height / 3, grid.height * 3 / 4 + 1));
        const cv::Size axes(std::max(1, grid.width / UniformInt(rng, 6, 10)),
                            std::max(1, grid.height / UniformInt(rng, 6, 10)));
        cv::ellipse(features, centre, axes, Uniform(rng, 0, 180), 0, 360, cv::Scalar(-Uniform(rng, 20, 35)),
                    cv::FILLED);
    }
    cv::GaussianBlur(features, features, cv::Size(0, 0), std::max(1.0, grid.height / 150.0));
    tissue += features;
    cv::max(tissue, 35.0, tissue);

    // Brighter tissue shows a proportionally larger speckle swing, as after log compression.
    cv::Mat contrast = tissue * (0.4 * kSpeckleContrast / 100.0) + 0.6 * kSpeckleContrast;
    cv::Mat grain = tissue + contrast.mul(echo);
    cv::Mat levels;
    cv::resize(grain, levels, size, 0, 0, cv::INTER_LINEAR);
    return levels;
}

// Pixels of a fan with its apex at `apex`: radius from r0 to r1, up to halfAngle either
// side of straight down.
void FillSector(cv::Mat& mask, cv::Point2d apex, double r0, double r1, double halfAngle) {
    const double sinHalf = std::sin(halfAngle);
    const int top = std::max(0, static_cast<int>(std::floor(apex.y + r0 * std::cos(halfAngle))));
    const int bottom = std::min(mask.rows - 1, static_cast<int>(std::ceil(apex.y + r1)));
    const int left = std::max(0, static_cast<int>(std::floor(apex.x - r1 * sinHalf)));
    const int right = std::min(mask.cols - 1, static_cast<int>(std::ceil(apex.x + r1 * sinHalf)));
    for (int y = top; y <= bottom; ++y) {
        uint8_t* row = mask.ptr<uint8_t>(y);
        const double dy = y + 0.5 - apex.y;
        for (int x = left; x <= right; ++x) {
            const double dx = x + 0.5 - apex.x;
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r < r0 || r > r1 || dy <= 0) continue;
            if (std::atan2(std::abs(dx), dy) <= halfAngle) row[x] = 255;
        }
    }
}

// A fan that fits `area`: phased (apex nearly a point) or convex (a wide inner arc);
// a narrow one for an area that is taller than wide.
// A wide fan opens 55 to 62 degrees, mapped from the same draw so that the generator's
// sequence stays the same; round corners cut the far arc with a smaller circle that meets
// it on the axis.
void PlaceSector(cv::Mat& mask, const cv::Rect& area, bool narrow, cv::RNG& rng, bool wide = false,
                 bool round = false) {
    const bool convex = Chance(rng, 0.4);
    double halfAngle = (narrow   ? Uniform(rng, 20, 28)
                        : convex ? Uniform(rng, 28, 38)
                                 : Uniform(rng, 36, 45)) *
                       kPi / 180.0;
    if (wide && !narrow) halfAngle = (55.0 + (halfAngle * 180.0 / kPi - 20.0) * 7.0 / 25.0) * kPi / 180.0;
    const double innerShare =
        convex ? Uniform(rng, narrow ? 0.1 : 0.18, narrow ? 0.2 : 0.35) : Uniform(rng, 0.02, 0.06);
    const double height = area.height * Uniform(rng, 0.9, 0.99);
    double r1 = height / (1.0 - innerShare * std::cos(halfAngle));
    r1 = std::min(r1, area.width * 0.98 / (2.0 * std::sin(halfAngle)));
    const double r0 = innerShare * r1;
    const double fanWidth = 2.0 * r1 * std::sin(halfAngle);
    const double fanHeight = r1 - r0 * std::cos(halfAngle);
    const double slackX = area.width - fanWidth;
    const double x = area.x + slackX * Uniform(rng, 0.3, 0.7) + fanWidth / 2.0;
    const double top = area.y + (area.height - fanHeight) * Uniform(rng, 0.0, 0.5);
    const cv::Point2d apex(x, top - r0 * std::cos(halfAngle));
    if (!round) {
        FillSector(mask, apex, r0, r1, halfAngle);
        return;
    }
    cv::Mat fan = cv::Mat::zeros(mask.size(), CV_8UC1);
    FillSector(fan, apex, r0, r1, halfAngle);
    cv::Mat disc = cv::Mat::zeros(mask.size(), CV_8UC1);
    const double r2 = 0.6 * r1;
    cv::circle(disc, cv::Point(cvRound(apex.x), cvRound(apex.y + r1 - r2)), cvRound(r2), cv::Scalar(255),
               cv::FILLED);
    mask |= fan & disc;
}

cv::Rect PlaceLinear(const cv::Rect& area, double minWidthShare, double maxWidthShare, cv::RNG& rng) {
    const int width = static_cast<int>(area.width * Uniform(rng, minWidthShare, maxWidthShare));
    const int height = static_cast<int>(area.height * Uniform(rng, 0.88, 0.99));
    const int x = area.x + static_cast<int>((area.width - width) * Uniform(rng, 0.2, 0.8));
    const int y = area.y + static_cast<int>((area.height - height) * Uniform(rng, 0.0, 0.5));
    return {x, y, width, height};
}

// Speckle into `image` wherever `mask` is set; gray, sometimes with a faint tint.
void PaintScan(cv::Mat& image, const cv::Mat& mask, double texel, cv::RNG& rng) {
    const cv::Rect box = cv::boundingRect(mask);
    if (box.empty()) return;
    const cv::Mat levels = RenderSpeckle(box.size(), texel, rng);
    const bool tinted = Chance(rng, 0.2);
    const cv::Vec3d tint =
        tinted ? cv::Vec3d(Uniform(rng, 0.9, 1.0), Uniform(rng, 0.95, 1.0), 1.0) : cv::Vec3d(1, 1, 1);
    const int channels = image.channels();
    for (int y = 0; y < box.height; ++y) {
        const uint8_t* in = mask.ptr<uint8_t>(box.y + y) + box.x;
        const float* level = levels.ptr<float>(y);
        uint8_t* out = image.ptr<uint8_t>(box.y + y) + box.x * channels;
        for (int x = 0; x < box.width; ++x, out += channels) {
            if (!in[x]) continue;
            for (int c = 0; c < 3; ++c) out[c] = cv::saturate_cast<uint8_t>(level[x] * tint[c]);
        }
    }
}

// Depth ticks beside the scan, an orientation dot above its top-left corner, and sometimes
// a frame counter over the scan's top-right corner, as machines print into the image.
void DrawScanMarks(cv::Mat& image, const cv::Rect& scan, cv::RNG& rng) {
    const int h = image.rows;
    if (Chance(rng, 0.5)) {
        const Font font = FontOfHeight(std::max(7, h / 60));
        const int frames = UniformInt(rng, 20, 200);
        const std::string counter =
            std::to_string(UniformInt(rng, 1, frames + 1)) + "/" + std::to_string(frames);
        const int x = scan.br().x - TextWidth(counter, font) - font.height;
        if (x > scan.x) DrawText(image, counter, {x, scan.y + font.height * 2}, font, Gray(205));
    }
    const int tick = std::max(1, h / 300);
    const int x = std::min(image.cols - tick - 1, scan.br().x + std::max(3, image.cols / 150));
    const int steps = UniformInt(rng, 5, 11);
    for (int i = 0; i <= steps; ++i) {
        const int y = scan.y + scan.height * i / steps;
        cv::rectangle(image, cv::Rect(x, std::min(h - tick, y), tick * (i % 5 == 0 ? 3 : 1), tick), Gray(200),
                      cv::FILLED);
    }
    const int radius = std::max(2, h / 120);
    const cv::Point dot(std::max(radius, scan.x - radius * 2), std::max(radius, scan.y - radius * 2));
    cv::circle(image, dot, radius, cv::Scalar(90, 200, 60, 255), cv::FILLED, cv::LINE_AA);
}

// Dark flanks: the outer quarter of every row of the scan at each end dimmed to faint echo.
// Black flanks: the left two fifths of every row set to the background's colour, so that
// only the other side shows the scan's shape.
void DarkenFlanks(cv::Mat& image, const cv::Mat& scanMask, ScreenRecipe::Flanks flanks, const cv::Scalar& background,
                  cv::RNG& rng) {
    const int channels = image.channels();
    for (int y = 0; y < scanMask.rows; ++y) {
        const uint8_t* m = scanMask.ptr<uint8_t>(y);
        uint8_t* out = image.ptr<uint8_t>(y);
        int x = 0;
        while (x < scanMask.cols) {
            while (x < scanMask.cols && !m[x]) ++x;
            const int start = x;
            while (x < scanMask.cols && m[x]) ++x;
            const int run = x - start;
            if (run == 0) continue;
            const bool black = flanks == ScreenRecipe::Flanks::kBlack;
            const int flank = black ? run * 2 / 5 : run / 4;
            for (int i = start; i < start + run; ++i) {
                if (i >= start + flank && (black || i < start + run - flank)) continue;
                uint8_t* p = out + i * channels;
                for (int c = 0; c < 3; ++c) {
                    p[c] = flanks == ScreenRecipe::Flanks::kBlack
                               ? static_cast<uint8_t>(background[c])
                               : cv::saturate_cast<uint8_t>(background[c] + 4 + p[c] * 0.06 + rng.gaussian(1.5));
                }
            }
        }
    }
}

// A dark far field: the deepest two fifths of the scan's rows dimmed to faint echo.
// An anechoic band: the rows from a sixteenth to a half of the scan's height set to the
// background's colour.
void DarkenDepths(cv::Mat& image, const cv::Mat& scanMask, bool farField, bool band,
                  const cv::Scalar& background, cv::RNG& rng) {
    const cv::Rect truth = cv::boundingRect(scanMask);
    const int channels = image.channels();
    for (int y = truth.y; y < truth.br().y; ++y) {
        const double depth = static_cast<double>(y - truth.y) / truth.height;
        const bool dim = farField && depth >= 0.6;
        const bool black = band && depth >= 0.0625 && depth < 0.5;
        if (!dim && !black) continue;
        const uint8_t* m = scanMask.ptr<uint8_t>(y);
        uint8_t* p = image.ptr<uint8_t>(y);
        for (int x = truth.x; x < truth.br().x; ++x) {
            if (!m[x]) continue;
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = p[x * channels + c];
                v = black ? static_cast<uint8_t>(background[c])
                          : cv::saturate_cast<uint8_t>(background[c] + 4 + v * 0.06 + rng.gaussian(1.5));
            }
        }
    }
}

// A narrow core: below the top sixth of the scan's rows only the middle of each row keeps
// its echo, about half of it with edges that wander with depth (tissue, a colour box), the
// rest is the background's colour. With the near field apart, the rows to a quarter of
// the height are the background's colour too, and the near field's levels are stretched
// fourfold.
void NarrowCore(cv::Mat& image, const cv::Mat& scanMask, bool apart, const cv::Scalar& background) {
    const cv::Rect truth = cv::boundingRect(scanMask);
    const int channels = image.channels();
    // The near field's levels are stretched about their own mean.
    const cv::Rect near(truth.x, truth.y, truth.width, truth.height / 6);
    const cv::Scalar mean = cv::mean(image(near), scanMask(near));
    for (int y = truth.y; y < truth.br().y; ++y) {
        const double depth = static_cast<double>(y - truth.y) / truth.height;
        const uint8_t* m = scanMask.ptr<uint8_t>(y);
        uint8_t* p = image.ptr<uint8_t>(y);
        int x0 = truth.br().x, x1 = truth.x;
        for (int x = truth.x; x < truth.br().x; ++x) {
            if (!m[x]) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x + 1);
        }
        const double middle = 0.5 * (x0 + x1);
        const double keep = 0.5 * (x1 - x0) * (0.55 + 0.15 * std::sin(2.0 * kPi * 5.0 * depth));
        for (int x = x0; x < x1; ++x) {
            if (!m[x]) continue;
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = p[x * channels + c];
                if (depth < 1.0 / 6.0) {
                    if (apart) v = cv::saturate_cast<uint8_t>(mean[c] + (v - mean[c]) * 4);
                } else if ((apart && depth < 0.25) || std::abs(x + 0.5 - middle) >= keep) {
                    v = static_cast<uint8_t>(background[c]);
                }
            }
        }
    }
}

// Colour flow inside the scan (red and blue patches in a box in its middle) and a colour
// bar beside the truth, outside it, or touching its side.
void PaintColourFlow(cv::Mat& image, const cv::Mat& scanMask, const cv::Rect& truth, bool touching,
                     cv::RNG& rng) {
    const cv::Rect box(truth.x + truth.width * 3 / 10, truth.y + truth.height / 4, truth.width * 2 / 5,
                       truth.height / 2);
    cv::Mat field(std::max(2, box.height / 12), std::max(2, box.width / 12), CV_32F);
    rng.fill(field, cv::RNG::NORMAL, 0.0, 1.0);
    cv::resize(field, field, box.size(), 0, 0, cv::INTER_CUBIC);
    const int channels = image.channels();
    for (int y = 0; y < box.height; ++y) {
        const uint8_t* m = scanMask.ptr<uint8_t>(box.y + y) + box.x;
        const float* v = field.ptr<float>(y);
        uint8_t* out = image.ptr<uint8_t>(box.y + y) + box.x * channels;
        for (int x = 0; x < box.width; ++x) {
            if (!m[x] || std::abs(v[x]) < 0.6F) continue;
            const double strength = std::min(1.0, std::abs(v[x]) / 2.0);
            const cv::Vec3d colour = v[x] > 0 ? cv::Vec3d(30, 40, 120 + 130 * strength)
                                              : cv::Vec3d(120 + 130 * strength, 60 * strength, 20);
            for (int c = 0; c < 3; ++c) out[x * channels + c] = static_cast<uint8_t>(colour[c]);
        }
    }
    // A bar against the scan is as wide as many machines draw theirs; one apart, narrower.
    const int barWidth = touching ? std::max(6, image.cols / 30) : std::max(4, image.cols / 80);
    const int barHeight = std::max(8, truth.height / 3);
    const int x =
        std::min(image.cols - barWidth - 1, truth.br().x + (touching ? 0 : std::max(4, image.cols / 60)));
    if (x < truth.br().x || (!touching && x == truth.br().x)) return;
    for (int r = 0; r < barHeight && truth.y + r < image.rows; ++r) {
        const double t = static_cast<double>(r) / (barHeight - 1);
        const cv::Scalar colour = t < 0.5 ? cv::Scalar(40, 200 * (0.5 - t) * 2, 255, 255)
                                          : cv::Scalar(255, 120 * (t - 0.5) * 2, 30, 255);
        cv::line(image, {x, truth.y + r}, {x + barWidth - 1, truth.y + r}, colour, 1);
    }
}

// A small fan in the top third of the area above a wide strip of streaks running across
// (a Doppler or M-mode trace against time), or a fan in the top half above only a trace
// whose peaks reach the strip's top and bottom. Returns the strip.
cv::Rect PlaceStacked(cv::Mat& scanMask, cv::Mat& stripMask, const cv::Rect& area, bool trace, cv::RNG& rng) {
    // A trace keeps clear of the view above: its scale and labels lie between them.
    const int gap = std::max(2, area.height / (trace ? 10 : 40));
    // Above a trace the 2D view takes about half the height, as on a spectral display.
    const int top = static_cast<int>(area.height * (Uniform(rng, 0.28, 0.36) + (trace ? 0.16 : 0.0)));
    const cv::Rect upper(area.x + area.width / 3, area.y, area.width / 3, top);
    PlaceSector(scanMask, upper, true, rng);
    const cv::Rect strip(area.x, area.y + top + gap, static_cast<int>(area.width * Uniform(rng, 0.9, 1.0)),
                         static_cast<int>((area.height - top - gap) * Uniform(rng, 0.9, 0.99)));
    if (!trace) {
        stripMask(strip).setTo(255);
        return strip;
    }
    // Beats a third of the strip apart, swinging either way of the baseline.
    const int thick = std::max(2, strip.height / 6);
    const double swing = strip.height / 2.0 - thick;
    const double period = strip.width / 3.0;
    for (int x = strip.x; x < strip.br().x; ++x) {
        const double wave = std::sin(2.0 * kPi * (x - strip.x) / period);
        const int y = cvRound(strip.y + strip.height / 2.0 - swing * wave);
        const int y0 = std::max(strip.y, y - thick), y1 = std::min(strip.br().y, y + thick);
        if (y1 > y0) stripMask(cv::Rect(x, y0, 1, y1 - y0)).setTo(255);
    }
    return strip;
}

// Gray-level noise over the whole screen.
void AddNoise(cv::Mat& image, double sigma, cv::RNG& rng) {
    cv::Mat noise(image.size(), CV_32FC1);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, sigma);
    const int channels = image.channels();
    for (int y = 0; y < image.rows; ++y) {
        const float* n = noise.ptr<float>(y);
        uint8_t* p = image.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x)
            for (int c = 0; c < 3; ++c) p[x * channels + c] = cv::saturate_cast<uint8_t>(p[x * channels + c] + n[x]);
    }
}

// Seeds of the generators the newer options draw from, one per option, so that turning one
// on leaves the draws of every other as they were.
constexpr uint64_t kLookStream = 23;     // the surroundings other than the machine's
constexpr uint64_t kSmallStream = 29;    // a small scan window
constexpr uint64_t kShapeStream = 31;    // a trapezoid
constexpr uint64_t kFadeStream = 37;     // faint flanks and the capture's analog look
constexpr uint64_t kDarkStream = 41;     // a very dark scan
constexpr uint64_t kOutlineStream = 43;  // an outline or ticks around the scan

cv::RNG Stream(const ScreenRecipe& recipe, uint64_t stream) {
    return cv::RNG(recipe.seed * 0xD1B54A32D192ED03ull + stream);
}

// The share of its area a scan's box usually covers: a trapezoid most of it, two views or a
// view over a strip nearly all of its height, a rectangle about two thirds of its width.
double ScanShareOfArea(const ScreenRecipe& recipe) {
    if (recipe.scene == Scene::kDual || recipe.stackedStrip) return 0.82;
    if (recipe.trapezoid) return 0.83;
    return recipe.scene == Scene::kSector ? 0.7 : 0.63;
}

// A small scan: the area cut down so that the scan covers 5 to 15 % of the screen; placed
// anywhere inside the old area.
cv::Rect ShrinkArea(const cv::Rect& area, cv::Size screen, double scanShare, cv::RNG& rng) {
    const double target = Uniform(rng, 0.05, 0.15) * screen.area() / scanShare;
    const double aspect = Uniform(rng, 0.75, 1.5);  // width over height
    int width = std::min(area.width, static_cast<int>(std::sqrt(target * aspect)));
    int height = std::min(area.height, static_cast<int>(target / std::max(1, width)));
    width = std::max(16, width);
    height = std::max(16, height);
    const int x = area.x + static_cast<int>((area.width - width) * Uniform(rng, 0.0, 1.0));
    const int y = area.y + static_cast<int>((area.height - height) * Uniform(rng, 0.0, 1.0));
    return cv::Rect(x, y, width, height) & area;
}

// A zoomed view filling most of the area: a trapezoid with a flat or curved bottom (a
// linear probe's virtual-convex image), or a fan seen close up whose flanks run out through
// vertical cuts at the area's sides. Its box is always the full width of its cut, wider than
// any plain rectangle in the same area.
void PlaceTrapezoid(cv::Mat& mask, const cv::Rect& area, cv::RNG& rng) {
    const double height = area.height * Uniform(rng, 0.88, 0.99);
    const double bottomWidth = area.width * Uniform(rng, 0.87, 0.98);
    const double left = area.x + (area.width - bottomWidth) * Uniform(rng, 0.2, 0.8);
    const double top = area.y + (area.height - height) * Uniform(rng, 0.0, 0.5);
    const int kind = UniformInt(rng, 0, 3);
    cv::Mat shape = cv::Mat::zeros(mask.size(), CV_8UC1);
    const cv::Rect cut(cvRound(left), cvRound(top), cvRound(bottomWidth), cvRound(height));
    if (kind < 2) {
        // Flanks from a point far above, cut flat at the top; the bottom flat or an arc about
        // that point; sometimes wider than the area, so that the sides cut the flanks.
        const double topShare = Uniform(rng, 0.25, 0.75);
        const double bottom = bottomWidth * (Chance(rng, 0.4) ? Uniform(rng, 1.05, 1.3) : 1.0);
        const double middle = left + bottomWidth / 2.0;
        const double apexDepth = height * topShare / (1.0 - topShare);
        const double reach = apexDepth + height;  // the arc's radius
        const double half = bottomWidth / 2.0;
        if (kind == 1 && reach > 1.05 * half) {
            // Flanks spread so that the arc still reaches both sides of the cut at its ends.
            const double least = half * reach / std::sqrt(reach * reach - half * half);
            const cv::Point2d apex(middle, top - apexDepth);
            FillSector(shape, apex, 0.0, reach, std::atan2(std::max(bottom / 2.0, 1.02 * least), reach));
            shape(cv::Rect(0, 0, mask.cols, std::clamp(cvRound(top), 0, mask.rows))).setTo(0);
        } else {
            const std::vector<cv::Point> corners = {
                cv::Point(cvRound(middle - bottom * topShare / 2.0), cvRound(top)),
                cv::Point(cvRound(middle + bottom * topShare / 2.0), cvRound(top)),
                cv::Point(cvRound(middle + bottom / 2.0), cvRound(top + height) - 1),
                cv::Point(cvRound(middle - bottom / 2.0), cvRound(top + height) - 1)};
            cv::fillConvexPoly(shape, corners, cv::Scalar(255), cv::LINE_8);
        }
    } else {
        // A close-up fan: its apex above the area, its inner arc at the top, cut by the sides.
        const double halfAngle = Uniform(rng, 30, 45) * kPi / 180.0;
        const double r1 = bottomWidth * Uniform(rng, 0.55, 0.8) / std::sin(halfAngle);
        const double r0 = r1 - height;
        const cv::Point2d apex(left + bottomWidth / 2.0, top + height - r1);
        FillSector(shape, apex, std::max(0.0, r0), r1, halfAngle);
    }
    cv::Mat keep = cv::Mat::zeros(mask.size(), CV_8UC1);
    keep(cut & area & cv::Rect(0, 0, mask.cols, mask.rows)).setTo(255);
    mask |= shape & keep;
}

double SmoothStep(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Faint flanks: across each row the outer parts of the scan fade gradually toward the
// surround, and down each column so does the deepest part, leaving a trace of echo.
void FadeFlanks(cv::Mat& image, const cv::Mat& mask, const cv::Scalar& surround, cv::RNG& rng) {
    const cv::Rect box = cv::boundingRect(mask);
    if (box.empty()) return;
    const double side = Uniform(rng, 0.12, 0.3);   // share of each row's run that fades on each side
    const double deep = Uniform(rng, 0.2, 0.45);   // share of each column's run that fades at its bottom
    const double lift = Uniform(rng, 1.0, 4.0);    // what is left at the very edge above the surround
    std::vector<int> lowest(box.width, -1), highest(box.width, -1);
    for (int y = box.y; y < box.br().y; ++y) {
        const uint8_t* m = mask.ptr<uint8_t>(y);
        for (int x = 0; x < box.width; ++x) {
            if (!m[box.x + x]) continue;
            if (highest[x] < 0) highest[x] = y;
            lowest[x] = y;
        }
    }
    const int channels = image.channels();
    for (int y = box.y; y < box.br().y; ++y) {
        const uint8_t* m = mask.ptr<uint8_t>(y);
        uint8_t* p = image.ptr<uint8_t>(y);
        int x = box.x;
        while (x < box.br().x) {
            while (x < box.br().x && !m[x]) ++x;
            const int start = x;
            while (x < box.br().x && m[x]) ++x;
            const int run = x - start;
            for (int i = start; i < x; ++i) {
                const double across = std::min(i - start, x - 1 - i) / (run * side + 1.0);
                const int column = i - box.x;
                const double down = (lowest[column] - y) / ((lowest[column] - highest[column] + 1) * deep + 1.0);
                const double weight = SmoothStep(across) * SmoothStep(down);
                for (int c = 0; c < 3; ++c) {
                    uint8_t& v = p[i * channels + c];
                    v = cv::saturate_cast<uint8_t>(surround[c] + (v - surround[c]) * (0.04 + 0.96 * weight) +
                                                   lift * (1.0 - weight));
                }
            }
        }
    }
}

// A very dark scan: faint texture a few levels above the surround, sometimes a bright skin
// line with its fading echoes near the top (a probe held in air).
void DarkenScan(cv::Mat& image, const cv::Mat& mask, const cv::Scalar& surround, cv::RNG& rng) {
    const cv::Rect box = cv::boundingRect(mask);
    if (box.empty()) return;
    const double gain = Uniform(rng, 0.03, 0.14);
    const double lift = Uniform(rng, 0.0, 4.0);
    const bool ringing = Chance(rng, 0.5);
    const double spacing = Uniform(rng, 0.04, 0.09);  // echo spacing as a share of the height
    const int channels = image.channels();
    for (int y = box.y; y < box.br().y; ++y) {
        const double depth = static_cast<double>(y - box.y) / box.height;
        double g = gain;
        if (ringing) {
            const double phase = std::fmod(depth, spacing) / spacing;
            const int echo = static_cast<int>(depth / spacing);
            if (phase < 0.25 && echo < 5) g = std::max(g, 0.9 * std::pow(0.55, echo));
        }
        const uint8_t* m = mask.ptr<uint8_t>(y);
        uint8_t* p = image.ptr<uint8_t>(y);
        for (int x = box.x; x < box.br().x; ++x) {
            if (!m[x]) continue;
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = p[x * channels + c];
                v = cv::saturate_cast<uint8_t>(surround[c] + lift + std::max(0.0, v - surround[c]) * g);
            }
        }
    }
}

// Fills the pixels of `outer` that lie outside `inner` (both masks) with `colour`.
void PaintRing(cv::Mat& image, const cv::Mat& outer, const cv::Mat& inner, const cv::Scalar& colour) {
    const int channels = image.channels();
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t* o = outer.ptr<uint8_t>(y);
        const uint8_t* i = inner.ptr<uint8_t>(y);
        uint8_t* p = image.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x)
            if (o[x] && !i[x])
                for (int c = 0; c < 3; ++c) p[x * channels + c] = static_cast<uint8_t>(colour[c]);
    }
}

// A line of one or two pixels around the scan (its shape or its box), or a depth ruler
// against one side, always outside the scan's box or shape.
void DrawOutline(cv::Mat& image, const cv::Mat& mask, ScreenRecipe::Outline outline, cv::RNG& rng) {
    const cv::Rect truth = cv::boundingRect(mask);
    if (truth.empty()) return;
    static const double kColours[][3] = {{40, 200, 240}, {60, 170, 250}, {230, 160, 40}, {80, 200, 80}, {200, 200, 60}};
    const double* c = kColours[UniformInt(rng, 0, static_cast<int>(std::size(kColours)))];
    const cv::Scalar colour = Chance(rng, 0.5) ? Gray(Uniform(rng, 90, 220)) : cv::Scalar(c[0], c[1], c[2], 255);
    const int thick = UniformInt(rng, 1, 3);
    const int gap = UniformInt(rng, 0, 3);
    const cv::Rect whole(0, 0, image.cols, image.rows);
    if (outline == ScreenRecipe::Outline::kLine) {
        cv::Mat outer = cv::Mat::zeros(mask.size(), CV_8UC1), inner = cv::Mat::zeros(mask.size(), CV_8UC1);
        if (Chance(rng, 0.5)) {
            const auto grown = [&](int by) { return cv::Rect(truth.x - by, truth.y - by, truth.width + 2 * by, truth.height + 2 * by) & whole; };
            outer(grown(gap + thick)).setTo(255);
            inner(grown(gap)).setTo(255);
        } else {
            const auto grow = [&](int by, cv::Mat& out) {
                if (by == 0) {
                    mask.copyTo(out);
                    return;
                }
                cv::dilate(mask, out, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * by + 1, 2 * by + 1)));
            };
            grow(gap + thick, outer);
            grow(gap, inner);
        }
        inner |= mask;
        PaintRing(image, outer, inner, colour);
        return;
    }
    // A ruler: a line along the left or right side with ticks pointing away, every fifth longer.
    const bool leftSide = Chance(rng, 0.5);
    const int x = leftSide ? truth.x - 1 - gap - (thick - 1) : truth.br().x + gap;
    const int tick = std::max(3, image.rows / 150);
    if (x < 0 || x + thick > image.cols) return;
    image(cv::Rect(x, truth.y, thick, truth.height)).setTo(colour);
    const int steps = UniformInt(rng, 8, 25);
    for (int i = 0; i <= steps; ++i) {
        const int y = std::min(truth.br().y - 1, truth.y + truth.height * i / steps);
        const int length = tick * (i % 5 == 0 ? 2 : 1);
        const cv::Rect mark = leftSide ? cv::Rect(x - length, y, length, thick) : cv::Rect(x + thick, y, length, thick);
        if (!(mark & whole).empty()) image(mark & whole).setTo(colour);
    }
}

// A frame grabber's capture of an analog video signal: a slight blur, noise, and sometimes
// the two fields of an interlaced frame at slightly different levels.
void AnalogCapture(cv::Mat& image, bool interlace, cv::RNG& rng) {
    cv::GaussianBlur(image, image, cv::Size(0, 0), Uniform(rng, 0.5, 1.1));
    AddNoise(image, Uniform(rng, 1.0, 3.5), rng);
    if (!interlace) return;
    const double field = Uniform(rng, 0.82, 0.95);
    const int channels = image.channels();
    for (int y = 1; y < image.rows; y += 2) {
        uint8_t* p = image.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x)
            for (int c = 0; c < 3; ++c) p[x * channels + c] = cv::saturate_cast<uint8_t>(p[x * channels + c] * field);
    }
}

}  // namespace

const char* SceneName(Scene scene) {
    switch (scene) {
        case Scene::kSector:
            return "sector";
        case Scene::kLinear:
            return "linear";
        case Scene::kDual:
            return "dual";
        case Scene::kThumbnail:
            return "thumbnail";
        case Scene::kFull:
            return "full";
        case Scene::kNone:
            return "none";
    }
    return "unknown";
}

bool ParseScene(std::string_view name, Scene* scene) {
    for (const Scene candidate : kAllScenes) {
        if (name == SceneName(candidate)) {
            *scene = candidate;
            return true;
        }
    }
    return false;
}

namespace {

Screen RenderBase(const ScreenRecipe& recipe) {
    if (recipe.width < kLeastSide || recipe.height < kLeastSide)
        throw std::invalid_argument("synthetic screen must be at least 64 x 64");
    if (recipe.channels != 3 && recipe.channels != 4)
        throw std::invalid_argument("synthetic screen needs 3 or 4 channels");

    // The scene enters the seed so that kinds rendered with one seed do not share a layout.
    cv::RNG rng(recipe.seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(recipe.scene) + 1);
    const double texel =
        std::max(1.0, std::sqrt(static_cast<double>(recipe.width) * recipe.height) * kTexelPerRootPixel);
    const int type = recipe.channels == 4 ? CV_8UC4 : CV_8UC3;

    Screen screen;
    if (recipe.scene == Scene::kFull) {
        screen.image = cv::Mat(recipe.height, recipe.width, type, cv::Scalar(0, 0, 0, 255));
        const cv::Mat mask(recipe.height, recipe.width, CV_8UC1, cv::Scalar(255));
        PaintScan(screen.image, mask, texel, rng);
        screen.hasScan = true;
        screen.truth = cv::Rect(0, 0, recipe.width, recipe.height);
        screen.scanMask = mask;
        return screen;
    }

    // The machine's interface, or other surroundings from a generator of their own.
    const bool machine = recipe.surround == ScreenRecipe::Surround::kMachine;
    cv::RNG look = Stream(recipe, kLookStream);
    double background = 0.0;
    Layout layout;
    SurroundLayout around;
    if (machine) {
        background = Uniform(rng, 6, 22);
        screen.image =
            cv::Mat(recipe.height, recipe.width, type, cv::Scalar(background + 3, background + 1, background, 255));
        layout = ChooseLayout(recipe, rng);
        DrawInterface(screen.image, layout, background, rng);
    } else {
        screen.image = cv::Mat(recipe.height, recipe.width, type, cv::Scalar(0, 0, 0, 255));
        around = DrawSurround(screen.image, recipe, look);
        layout.scanArea = around.scanArea;
        background = around.view[2];
    }
    // The colour around the scan's texture: what black flanks and bands take.
    const cv::Scalar surround =
        machine ? cv::Scalar(background + 3, background + 1, background, 255) : around.view;

    cv::Rect area = layout.scanArea;
    if (recipe.smallScan) {
        cv::RNG extra = Stream(recipe, kSmallStream);
        area = ShrinkArea(area, screen.image.size(), ScanShareOfArea(recipe), extra);
    }
    cv::RNG shapes = Stream(recipe, kShapeStream);
    // One mask per view: each view gets its own texture, the truth covers them all.
    cv::Mat scanMask = cv::Mat::zeros(recipe.height, recipe.width, CV_8UC1);
    cv::Mat secondView = cv::Mat::zeros(recipe.height, recipe.width, CV_8UC1);
    cv::Rect strip;
    switch (recipe.scene) {
        case Scene::kSector:
        case Scene::kLinear:
            if (recipe.stackedStrip) {
                cv::RNG extra(recipe.seed * 0xD1B54A32D192ED03ull + 7);
                strip = PlaceStacked(scanMask, secondView, area, recipe.traceStrip, extra);
            } else if (recipe.trapezoid) {
                PlaceTrapezoid(scanMask, area, shapes);
            } else if (recipe.scene == Scene::kSector) {
                PlaceSector(scanMask, area, false, rng, recipe.wideFan, recipe.roundCorners);
            } else {
                scanMask(PlaceLinear(area, 0.5, 0.85, rng)).setTo(255);
            }
            break;
        case Scene::kDual: {
            const int gap = std::max(2, static_cast<int>(recipe.width * Uniform(rng, 0.004, 0.02)));
            const int half = (area.width - gap) / 2;
            const bool sectors = Chance(rng, 0.35);
            const cv::Rect leftHalf(area.x, area.y, half, area.height);
            const cv::Rect rightHalf(area.x + half + gap, area.y, half, area.height);
            if (sectors) {
                // One fan per half, mirrored from one draw so both views match in size.
                const uint64_t viewSeed = rng.next();
                cv::RNG first(viewSeed), second(viewSeed);
                PlaceSector(scanMask, leftHalf, true, first);
                PlaceSector(secondView, rightHalf, true, second);
            } else {
                const int width = static_cast<int>(half * Uniform(rng, 0.9, 1.0));
                const int height = static_cast<int>(area.height * Uniform(rng, 0.85, 0.99));
                scanMask(cv::Rect(area.x + half - width, area.y, width, height)).setTo(255);
                secondView(cv::Rect(rightHalf.x, area.y, width, height)).setTo(255);
            }
            break;
        }
        case Scene::kThumbnail:
            if (recipe.trapezoid) {
                PlaceTrapezoid(scanMask, area, shapes);
            } else if (Chance(rng, 0.5)) {
                PlaceSector(scanMask, area, false, rng);
            } else {
                scanMask(PlaceLinear(area, 0.5, 0.85, rng)).setTo(255);
            }
            break;
        case Scene::kNone:
        case Scene::kFull:
            break;
    }

    if (recipe.scene == Scene::kNone) {
        // A frozen, empty display: the scan area stays black, with a word where the image would be.
        const Font font = FontOfHeight(std::max(8, recipe.height / 40));
        const std::string word = Chance(rng, 0.5) ? "No image" : "Freeze";
        DrawText(screen.image, word,
                 {area.x + area.width / 2 - TextWidth(word, font) / 2, area.y + area.height / 2}, font,
                 Gray(200));
        DrawScanMarks(screen.image, PlaceLinear(area, 0.5, 0.85, rng), rng);
        screen.scanMask = scanMask;
        return screen;
    }
    // A figure's view may hold only the scan's box, the page showing around it.
    if (!machine) HugView(screen.image, around, cv::boundingRect(scanMask | secondView));

    screen.scanMask = scanMask | secondView;
    screen.truth = cv::boundingRect(screen.scanMask);
    screen.hasScan = !screen.truth.empty();
    PaintScan(screen.image, scanMask, texel, rng);
    PaintScan(screen.image, secondView, texel, rng);
    if (recipe.flanks != ScreenRecipe::Flanks::kLit || recipe.colourDoppler) {
        cv::RNG extra(recipe.seed * 0xD1B54A32D192ED03ull + 11);
        if (recipe.flanks != ScreenRecipe::Flanks::kLit)
            DarkenFlanks(screen.image, scanMask | secondView, recipe.flanks, surround, extra);
        if (recipe.colourDoppler)
            PaintColourFlow(screen.image, scanMask, cv::boundingRect(scanMask), recipe.barAgainstScan, extra);
    }
    if (recipe.darkFarField || recipe.anechoicBand) {
        cv::RNG extra(recipe.seed * 0xD1B54A32D192ED03ull + 17);
        DarkenDepths(screen.image, scanMask, recipe.darkFarField, recipe.anechoicBand, surround, extra);
    }
    if (recipe.narrowCore && recipe.scene == Scene::kSector)
        NarrowCore(screen.image, scanMask, recipe.nearFieldApart, surround);
    if (recipe.darkScan) {
        cv::RNG extra = Stream(recipe, kDarkStream);
        DarkenScan(screen.image, scanMask, surround, extra);
        DarkenScan(screen.image, secondView, surround, extra);
    }
    if (recipe.faintFlanks) {
        // Each view fades on its own; a trace strip has no flanks to fade.
        cv::RNG extra = Stream(recipe, kFadeStream);
        FadeFlanks(screen.image, scanMask, surround, extra);
        if (!recipe.traceStrip || strip.empty()) FadeFlanks(screen.image, secondView, surround, extra);
    }
    if (recipe.traceStrip && !strip.empty()) {
        // The baseline the trace swings about, across the strip.
        const int y = strip.y + strip.height / 2;
        cv::line(screen.image, {strip.x, y}, {strip.br().x - 1, y}, Gray(170),
                 std::max(1, recipe.height / 400));
    }
    DrawScanMarks(screen.image, screen.truth, rng);
    if (recipe.outline != ScreenRecipe::Outline::kNone) {
        cv::RNG extra = Stream(recipe, kOutlineStream);
        DrawOutline(screen.image, screen.scanMask, recipe.outline, extra);
    }
    if (!machine && !around.hugScan) DrawViewText(screen.image, layout.scanArea, screen.truth, look);
    if (!machine) DrawFigureMarks(screen.image, around, screen.truth, look);

    // The review thumbnail sits in the machine's left panel; other surroundings have none.
    if (recipe.scene == Scene::kThumbnail && machine) {
        // A review thumbnail low in the left panel, small beside the scan itself: at most a
        // twentieth of the scan's pixels, so that it never counts as a second view.
        int width = layout.leftWidth * 4 / 5;
        int height = std::min(width * 3 / 4, area.height / 5);
        const double most = 0.05 * cv::countNonZero(scanMask);
        if (static_cast<double>(width) * height > most) {
            const double shrink = std::sqrt(most / (static_cast<double>(width) * height));
            width = static_cast<int>(width * shrink);
            height = static_cast<int>(height * shrink);
        }
        const cv::Rect thumb(layout.leftWidth / 10, area.br().y - height - recipe.height / 40, width, height);
        const cv::Rect inside = thumb & cv::Rect(0, 0, recipe.width, recipe.height);
        cv::Mat thumbMask = cv::Mat::zeros(recipe.height, recipe.width, CV_8UC1);
        thumbMask(inside).setTo(255);
        PaintScan(screen.image, thumbMask, std::max(1.0, texel * 0.5), rng);
        cv::rectangle(screen.image, inside - cv::Point(1, 1) + cv::Size(2, 2), Gray(150), 1);
    }
    return screen;
}

}  // namespace

Screen RenderScreen(const ScreenRecipe& recipe) {
    Screen screen = RenderBase(recipe);
    if (recipe.faintFlanks) {
        cv::RNG extra = Stream(recipe, kFadeStream + 1);
        AnalogCapture(screen.image, recipe.interlace, extra);
    }
    if (recipe.noiseSigma > 0.0) {
        cv::RNG extra(recipe.seed * 0xD1B54A32D192ED03ull + 13);
        AddNoise(screen.image, recipe.noiseSigma, extra);
    }
    if (recipe.scanOnly && screen.hasScan) {
        screen.image = screen.image(screen.truth).clone();
        screen.scanMask = screen.scanMask(screen.truth).clone();
        screen.truth = cv::Rect(0, 0, screen.image.cols, screen.image.rows);
    }
    return screen;
}

}  // namespace vistrel::synth
