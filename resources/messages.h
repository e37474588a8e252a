/*
 * The one source of the plug-in's texts, and of the version resource's form
 * of the version numbers of gfrd.h. The Windows resource script builds its
 * string table and version resource from it, and the POSIX string loader
 * and the version text use it too.
 *
 * Kept to what both the C/C++ compilers and the resource compiler's
 * preprocessor understand: macros only.
 */
#ifndef GFRD_MESSAGES_H
#define GFRD_MESSAGES_H

#include "gfrd.h"

/* The string table, US English: id, text. There are no strings 0 and 8. */
#define GFRD_STRING_TABLE(X)                                                   \
    X(1, "Cannot open file.")                                                  \
    X(2, "Error reading from file.")                                           \
    X(3, "Unable to allocate memory for image.")                               \
    X(4, "Invalid image handle.")                                              \
    X(5, "Unexpected End of File reached.")                                    \
    X(6, "Zerfil Internal Error: Tried to print GIF file from DLL.")           \
    X(7, "Invalid Signature Information in GIF header.")                       \
    X(9, "Zerfil is currently unable to process interlaced GIF images.")       \
    X(10, "Error processing GIF Image Lines.")                                 \
    X(11, "The GIF file has no image of that number.")                        \
    X(1000, "CompuServe GIF~*.gif~")

/* The version text that GFRDget_ver answers. */
#define GFRD_VERSION_TEXT "GIF File Reader V1.0"

/* The version resource, from the version numbers of gfrd.h (their one
   source). The texts are spelled out for the resource compiler; CMake checks
   them against the numbers when it configures a build. */
#define GFRD_FILEVERSION_BINARY GFRD_VERSION_MAJOR, GFRD_VERSION_MINOR, 0, GFRD_VERSION_PATCH
#define GFRD_FILEVERSION_TEXT "2, 0, 0, 1"
#define GFRD_PRODUCTVERSION_BINARY GFRD_FILEVERSION_BINARY
#define GFRD_PRODUCTVERSION_TEXT "2.00.1"

#endif
