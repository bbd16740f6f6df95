/*
 * Builds the HTML of a whole run as one string before writing it, and makes the small pictures the
 * page points to. WriteReport goes over the entries twice: first to count them for the navigation
 * bar, then to add one card each. The classes put on a card are what the rules in kStyle select
 * on, so class names, target ids and links have to change together. ReportThumbnail only returns
 * its picture; WriteReport uses nothing but the path kept in the entry.
 */
#include "report.h"

#include <algorithm>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <system_error>

#include "pictures.h"

namespace vistrel::tools {
namespace {

// Builds a new string, so the '&' of an entity just added is not escaped a second time. Both kinds
// of quote are covered because WriteReport also puts the result inside a quoted attribute.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Thumbnail paths are the tool's own names; anything else in them is percent-encoded.
std::string UrlPath(const std::string& path) {
    std::string out;
    const char* hex = "0123456789ABCDEF";
    // Works byte by byte: a space, 0x20, becomes %20 from its high and low four bits, and a UTF-8
    // letter of two bytes becomes two escapes. The unsigned char matters: a negative value would
    // be out of range for isalnum and would index before the start of hex.
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The ~ in a :target rule reaches later siblings, so the spans must stand before main under the
// same parent. With #show-low in the address, cards without the class low disappear; with no
// matching id no rule applies and the whole run is shown.
const char* const kStyle = R"(
body { font: 14px sans-serif; background: #ffffff; color: #111111; margin: 12px; }
nav a { display: inline-block; padding: 4px 10px; margin: 0 6px 8px 0; border: 1px solid #888888;
        border-radius: 4px; color: #111111; text-decoration: none; }
.card { display: inline-block; vertical-align: top; width: 330px; margin: 4px; padding: 4px;
        border: 1px solid #cccccc; }
.card img { display: block; max-width: 320px; }
.card dl { margin: 4px 0 0 0; font-size: 12px; }
.card dt { display: inline; color: #555555; }
.card dd { display: inline; margin: 0 8px 0 2px; }
.badge { display: inline-block; padding: 2px 8px; color: #ffffff; font-weight: bold; }
.found .badge { background: #1a7f37; }
.notfound .badge { background: #c62828; }
.error .badge { background: #6a1b9a; }
.flag { display: inline-block; padding: 2px 6px; margin-left: 4px; background: #f9a825; color: #111111; }
#show-found:target ~ main .card:not(.found),
#show-notfound:target ~ main .card:not(.notfound),
#show-low:target ~ main .card:not(.low),
#show-unsteady:target ~ main .card:not(.unsteady),
#show-error:target ~ main .card:not(.error) { display: none; }
)";

}  // namespace

// Scales by width alone and never enlarges: 1280 pixels give a scale of 0.25, and a rectangle at
// 100,40 of 400x300 is drawn at 25,10 as 100x75. resize fills a buffer of its own even at scale 1,
// so the drawing leaves the caller's image as it was.
cv::Mat ReportThumbnail(const cv::Mat& image, bool found, const cv::Rect& rect) {
    const cv::Mat bgr = WithoutAlpha(image);
    const double scale = std::min(1.0, static_cast<double>(kThumbnailWidth) / bgr.cols);
    cv::Mat small;
    // A very flat image could round a side down to 0, which resize refuses; because of the max,
    // 2000x5 gives 320x1.
    cv::resize(bgr, small,
               cv::Size(std::max(1, static_cast<int>(bgr.cols * scale)),
                        std::max(1, static_cast<int>(bgr.rows * scale))),
               0, 0, cv::INTER_AREA);
    if (found) {
        const cv::Rect r(static_cast<int>(rect.x * scale), static_cast<int>(rect.y * scale),
                         std::max(1, static_cast<int>(rect.width * scale)),
                         std::max(1, static_cast<int>(rect.height * scale)));
        cv::rectangle(small, r, kReportRectColour, 3);
    }
    return small;
}

bool WriteReport(const std::filesystem::path& dir, const std::vector<ReportEntry>& entries,
                 std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    int found = 0;
    int notFound = 0;
    int low = 0;
    int unsteady = 0;
    int errors = 0;
    // Found, not found and error exclude each other and add up to the number of entries. Low and
    // unsteady are counted on their own, so one entry can raise several counts.
    for (const ReportEntry& e : entries) {
        found += !e.error && e.found ? 1 : 0;
        notFound += !e.error && !e.found ? 1 : 0;
        low += e.lowConfidence ? 1 : 0;
        unsteady += e.unsteady ? 1 : 0;
        errors += e.error ? 1 : 0;
    }
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<title>vistrel-crop report</title>\n<style>" +
        std::string(kStyle) + "</style></head>\n<body>\n";
    for (const char* id : {"show-found", "show-notfound", "show-low", "show-unsteady", "show-error"})
        html += "<span id=\"" + std::string(id) + "\"></span>\n";
    html += "<nav><a href=\"#\">all " + std::to_string(entries.size()) +
            "</a>"
            "<a href=\"#show-found\">found " +
            std::to_string(found) +
            "</a>"
            "<a href=\"#show-notfound\">not found " +
            std::to_string(notFound) +
            "</a>"
            "<a href=\"#show-low\">low confidence " +
            std::to_string(low) +
            "</a>"
            "<a href=\"#show-unsteady\">unsteady " +
            std::to_string(unsteady) +
            "</a>"
            "<a href=\"#show-error\">errors " +
            std::to_string(errors) + "</a></nav>\n<main>\n";
    for (const ReportEntry& e : entries) {
        // An error wins over found, as in the counts above, so a failed entry is not shown under
        // found.
        std::string classes = e.error ? "card error" : e.found ? "card found" : "card notfound";
        if (e.lowConfidence) classes += " low";
        if (e.unsteady) classes += " unsteady";
        html += "<div class=\"" + classes + "\"><span class=\"badge\">" +
                std::string(e.error   ? "error"
                            : e.found ? "found"
                                      : "not found") +
                "</span>";
        if (e.lowConfidence) html += "<span class=\"flag\">low confidence</span>";
        if (e.unsteady) html += "<span class=\"flag\">unsteady</span>";
        html += " " + Escaped(e.name) + "\n";
        if (!e.thumbnail.empty())
            html += "<img src=\"" + UrlPath(e.thumbnail.generic_string()) + "\" alt=\"" + Escaped(e.name) +
                    "\">\n";
        html += "<dl>";
        for (const auto& [key, value] : e.fields)
            html += "<dt>" + Escaped(key) + "</dt><dd>" + Escaped(value) + "</dd>";
        html += "</dl></div>\n";
    }
    html += "</main>\n</body></html>\n";
    const std::filesystem::path page = dir / "index.html";
    std::ofstream out(page, std::ios::binary);
    out << html;
    // Closing flushes the buffer, so a full disk shows up in the test below, as does a folder that
    // could not be made, since the stream then never opened.
    out.close();
    if (!out) {
        *error = "cannot write " + page.string();
        return false;
    }
    return true;
}

}  // namespace vistrel::tools
