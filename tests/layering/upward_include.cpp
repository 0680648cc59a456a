// Stands for a module that uses undo and reaches up into commands. It must
// not compile: the first include is found through the library it links,
// the second is not there for it at all.
#include "commands/commands.hpp"
#include "undo/undo.hpp"
