#pragma once
// Marks a function of the module's C interface, exported under the given name.
#define TOLVANE_EXPORT(name) extern "C" __attribute__((export_name(name)))
