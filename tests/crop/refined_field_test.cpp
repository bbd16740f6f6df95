// The "refined" field of a row: every field as the refined answer has it, each view as itself.
#include <gtest/gtest.h>

#include <vector>

#include "refined.h"

namespace {

using vistrel::tools::RefinedAnswer;
using vistrel::tools::Row;

// at() throws when a member is missing, so a row without its rectangle fails the test instead of
// yielding a default one.
cv::Rect RectOf(const Row& value) {
    return cv::Rect(value.at("x").get<int>(), value.at("y").get<int>(), value.at("width").get<int>(),
                    value.at("height").get<int>());
}

TEST(RefinedField, EveryViewIsWrittenAsItself) {
    RefinedAnswer answer;
    answer.asked = true;
    answer.found = true;
    answer.scan.rect = cv::Rect(40, 30, 620, 400);
    answer.scan.confidence = vistrel::refine::Confidence::kMedium;
    answer.scan.kind = vistrel::refine::ScanKind::kRectangle;
    // The three views differ in place and size, so a view that is dropped, swapped or replaced by
    // the box shows in the loop below.
    answer.scan.views = {cv::Rect(40, 30, 300, 400), cv::Rect(360, 30, 300, 380), cv::Rect(360, 420, 10, 10)};
    Row row = Row::object();
    vistrel::tools::AddRefinedField(answer, &row);

    ASSERT_TRUE(row.contains("refined"));
    const Row& refined = row["refined"];
    EXPECT_TRUE(refined.at("found").get<bool>());
    EXPECT_EQ(RectOf(refined), answer.scan.rect);
    EXPECT_EQ(refined.at("confidence"), vistrel::refine::ConfidenceName(answer.scan.confidence));
    EXPECT_EQ(refined.at("kind"), vistrel::refine::ScanKindName(answer.scan.kind));
    const Row& views = refined.at("views");
    // The count is asserted first because the loop indexes the answer's own views with k.
    ASSERT_EQ(views.size(), answer.scan.views.size());
    for (size_t k = 0; k < views.size(); ++k)
        EXPECT_EQ(RectOf(views[k]), answer.scan.views[k]) << "view " << k;
}

TEST(RefinedField, AnAnswerWithoutAScanIsFoundFalseAndOneNotAskedForIsAbsent) {
    RefinedAnswer none;
    none.asked = true;
    Row row = Row::object();
    vistrel::tools::AddRefinedField(none, &row);
    // Comparing the dumped text rules out any further key, such as a rectangle or a confidence
    // left at its default.
    EXPECT_EQ(row.dump(), R"({"refined":{"found":false}})");

    Row untouched = Row::object();
    // A default answer has not been asked for, which differs from asked without a scan: here even
    // the "refined" key stays out.
    vistrel::tools::AddRefinedField(RefinedAnswer{}, &untouched);
    EXPECT_TRUE(untouched.empty());
}

}  // namespace
