// Stands for a module that uses rules and reaches into diagnostics, which
// rules uses only inside itself. It must not compile: what a module uses
// privately is not there for the modules that use it.
#include "diagnostics/diagnostics.hpp"
#include "rules/rules.hpp"
