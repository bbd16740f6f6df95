// Mixed screens for training a locator and for broad tests: each seed draws a recipe with a
// random mix of every option, a random size (landscape, portrait phone, square frame) and a
// capture degradation, so that one run over consecutive seeds gives a diverse set.
#ifndef VISTREL_SYNTHETIC_VARIETY_H
#define VISTREL_SYNTHETIC_VARIETY_H

#include <cstdint>
#include <string>
#include <vector>

#include "synthetic_perturb.h"
#include "synthetic_screen.h"

namespace vistrel::synth {

struct VarietyScreen {
    ScreenRecipe recipe;
    CaptureDegradation degradation;
};

// The recipe and degradation of variety screen `seed`; the same seed always draws the same.
// JPEG is drawn only where the build has the codecs.
VarietyScreen DrawVariety(uint64_t seed);

// Renders the recipe and degrades it.
Screen RenderVariety(const VarietyScreen& variety);

// Names of what `recipe` turns on beside its scene ("light_page", "faint_flanks", ...), in a
// fixed order; empty for a plain recipe.
std::vector<std::string> OptionNames(const ScreenRecipe& recipe);

}  // namespace vistrel::synth

#endif  // VISTREL_SYNTHETIC_VARIETY_H
