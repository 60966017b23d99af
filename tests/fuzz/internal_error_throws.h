#pragma once

// What the fuzz targets' internal error throws (see internal_error_throws.cpp).
struct InternalErrorRaised {};
