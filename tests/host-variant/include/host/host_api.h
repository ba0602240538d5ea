#pragma once
// Host classes and functions live in the host process; a plugin built with
// hidden visibility must still see them as default-visibility symbols.
#define HOST_API __attribute__((visibility("default")))
