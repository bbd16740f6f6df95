/*
 * Vistrel refined locator: the scan area of a screenshot as a rectangle, its outline and
 * its views, with a confidence, beside the answer of CropImage.
 *
 * One function, VistrelLocate, in its own library (VistrelRefine). Plain C99; the header
 * names no C++ or OpenCV type and shares ImageInfo and RegionRect with vistrel.h.
 */
#ifndef VISTREL_REFINE_H
#define VISTREL_REFINE_H

#include "vistrel.h"

#if defined(_WIN32) && defined(VISTREL_REFINE_BUILDING)
#define VISTREL_REFINE_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(VISTREL_STATIC)
#define VISTREL_REFINE_API __declspec(dllimport)
#elif defined(__GNUC__) || defined(__clang__)
#define VISTREL_REFINE_API __attribute__((visibility("default")))
#else
#define VISTREL_REFINE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How far the answer can be trusted. */
typedef enum VistrelConfidence {
    VISTREL_CONFIDENCE_LOW = 0,
    VISTREL_CONFIDENCE_MEDIUM = 1,
    VISTREL_CONFIDENCE_HIGH = 2
} VistrelConfidence;

/* The shape of the scan. */
typedef enum VistrelScanKind {
    VISTREL_KIND_OTHER = 0,     /* neither shape fitted: the box of the evidence, or
                                   CropImage's box where the network preferred it */
    VISTREL_KIND_SECTOR = 1,    /* a fan: two straight sides through an apex, closed by an arc */
    VISTREL_KIND_RECTANGLE = 2  /* a linear scan: a rectangle or a trapezoid */
} VistrelScanKind;

#define VISTREL_MAX_VIEWS 4
#define VISTREL_MAX_OUTLINE 64

typedef struct VistrelPoint {
    int32_t x;
    int32_t y;
} VistrelPoint;

/*
 * The result record. The caller sets `size` to sizeof(VistrelScan) before the call; a
 * later version only appends fields, and fills no more than `size` bytes.
 */
typedef struct VistrelScan {
    uint32_t size;               /* in: sizeof(VistrelScan) as the caller knows it */
    uint32_t version;            /* out: layout version, VISTREL_SCAN_VERSION */
    RegionRect rect;             /* the scan area, the union of every view */
    int32_t confidence;          /* a VistrelConfidence */
    int32_t kind;                /* a VistrelScanKind */
    int32_t hasCropAnswer;       /* 1 when CropImage's answer exists, else 0 */
    RegionRect cropAnswer;       /* CropImage's answer when hasCropAnswer, else zeros */
    int32_t viewCount;           /* 1 .. VISTREL_MAX_VIEWS, the largest first */
    RegionRect views[VISTREL_MAX_VIEWS];
    int32_t outlineCount;        /* 3 .. VISTREL_MAX_OUTLINE points of a closed polygon: the
                                    fan (apex or inner arc, sides, arc) or the rectangle of
                                    the largest view, inside views[0] */
    VistrelPoint outline[VISTREL_MAX_OUTLINE];
} VistrelScan;

#define VISTREL_SCAN_VERSION 1u

/*
 * Finds the scan area in a screenshot described as for CropImage. Rules grow and fit the
 * scan from the screen's evidence; a small network compiled into the library (its own
 * forward pass, no thread pool, nothing loaded) settles which answer is the scan where
 * the rules and CropImage disagree, and lowers the confidence where it sees the scan
 * elsewhere. The same pixels always give the same record.
 *
 * pixels, info  as for CropImage: read only, never written.
 * scan          scan->size must be at least sizeof(VistrelScan) of this version; the
 *               record is written only when the call returns true.
 *
 * Returns false, with *scan untouched, for a null pointer, a too small scan->size, a
 * description that CropImage refuses, no scan found, or any internal failure. Nothing is
 * thrown, logged or kept; any number of threads may call at once.
 */
VISTREL_REFINE_API bool VistrelLocate(const uint8_t* pixels, const ImageInfo* info, VistrelScan* scan);

#ifdef __cplusplus
}
#endif

#endif /* VISTREL_REFINE_H */
