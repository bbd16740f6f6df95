// The surroundings of a scan other than the machine's own dark interface: a light page, a
// phone or tablet app, a desktop program with panes. Internal to the generator.
#ifndef VISTREL_SYNTHETIC_SURROUND_H
#define VISTREL_SYNTHETIC_SURROUND_H

#include <opencv2/core.hpp>

#include "synthetic_screen.h"

namespace vistrel::synth {

struct SurroundLayout {
    cv::Rect scanArea;     // where the scan goes; filled with the view's colour
    cv::Scalar view;       // the black view's colour, as BGR and alpha
    cv::Scalar page;       // the page's colour, for a view that only holds the scan's box
    cv::Scalar ink;        // text and line colour on the page
    bool hugScan = false;  // the view is the scan's box alone: the rest of the area shows the page
    bool axes = false;     // a figure: ticks and numbers along the scan's left and bottom sides
    bool colourBar = false;  // a figure: a gray colour bar right of the scan
};

// Draws the surroundings that `recipe.surround` names (not kMachine) over the whole image
// and returns where the scan goes.
SurroundLayout DrawSurround(cv::Mat& image, const ScreenRecipe& recipe, cv::RNG& rng);

// Where the view holds only the scan's box: the area around `truth` back to the page colour.
void HugView(cv::Mat& image, const SurroundLayout& layout, const cv::Rect& truth);

// A machine's own text in the black view beside and above the scan (its screen shown inside
// another program), drawn only into the parts of `view` outside `truth`.
void DrawViewText(cv::Mat& image, const cv::Rect& view, const cv::Rect& truth, cv::RNG& rng);

// A figure's axes and colour bar around the painted scan, outside its box.
void DrawFigureMarks(cv::Mat& image, const SurroundLayout& layout, const cv::Rect& truth, cv::RNG& rng);

}  // namespace vistrel::synth

#endif  // VISTREL_SYNTHETIC_SURROUND_H
