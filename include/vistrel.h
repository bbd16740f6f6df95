/*
 * Vistrel: finds the scan image inside a screenshot of an ultrasound machine.
 *
 * One function, CropImage. Plain C99; the header names no C++ or OpenCV type.
 */
#ifndef VISTREL_H
#define VISTREL_H

/* The library's version; the build, its package files and the Python package read it here. */
#define VISTREL_VERSION_MAJOR 1
#define VISTREL_VERSION_MINOR 0
#define VISTREL_VERSION_PATCH 1
#define VISTREL_VERSION_TWEAK 0
#define VISTREL_VERSION_STRING "1.0.1.0"

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32) && defined(VISTREL_BUILDING)
#define VISTREL_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(VISTREL_STATIC)
#define VISTREL_API __declspec(dllimport)
#elif defined(__GNUC__) || defined(__clang__)
#define VISTREL_API __attribute__((visibility("default")))
#else
#define VISTREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's screenshot. All four fields are signed 32-bit, in this order. */
typedef struct ImageInfo {
    int32_t width;    /* pixels per row */
    int32_t height;   /* rows */
    int32_t stride;   /* signed distance in bytes from the start of one row to the next */
    int32_t channels; /* bytes per pixel: 3 (B, G, R) or 4 (B, G, R, any) */
} ImageInfo;

/* A rectangle in pixels: x, y, width, height, signed 32-bit, in this order. */
typedef struct RegionRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} RegionRect;

#ifdef __cplusplus
static_assert(sizeof(ImageInfo) == 16, "ImageInfo is four int32_t");
static_assert(sizeof(RegionRect) == 16, "RegionRect is four int32_t");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(ImageInfo) == 16, "ImageInfo is four int32_t");
_Static_assert(sizeof(RegionRect) == 16, "RegionRect is four int32_t");
#endif

/*
 * Finds the ultrasonic imaging area in a screenshot.
 *
 * pixels  first byte of the top row; row i starts at pixels + i * stride (a negative
 *         stride walks rows stored bottom-up). Read only, never written.
 * info    read once at the start, never written.
 * result  written only when the call returns true: the imaging area in pixels of the
 *         screenshot as passed. On false it is left exactly as the caller left it.
 *
 * Returns true when a believable imaging area was found, false otherwise: also for a
 * null pointer, a channel count other than 3 or 4, a zero or negative size, an image too
 * small to analyse, a description past the limits below, or any internal failure (such as
 * memory). Nothing is thrown, logged or kept.
 *
 * Limits: width * height * channels and |stride| * (height - 1) must each fit in
 * 2 147 483 647 bytes; larger descriptions are refused with false. The buffer must hold
 * the (height - 1) * |stride| + width * channels bytes that the description implies.
 *
 * Threads: the library keeps no state, starts no threads and takes no locks, so any
 * number of threads may call at once, also on one shared pixel buffer. A call does all its
 * work on the calling thread and never starts the image library's worker pool (with
 * Debian's OpenCV, TBB workers), also when calls from several threads overlap: a process
 * that has called it can fork, and its children can call it. Vistrel never changes that
 * library's global settings.
 *
 * ABI: x64 has one calling convention. The result is one byte, 1 or 0 (.NET:
 * [return: MarshalAs(UnmanagedType.U1)], ctypes: c_bool).
 */
VISTREL_API bool CropImage(const uint8_t* pixels, const ImageInfo* info, RegionRect* result);

#ifdef __cplusplus
}
#endif

#endif /* VISTREL_H */
