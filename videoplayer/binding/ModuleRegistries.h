// The module's registries: what static initialisation collects for
// init_videoplayer to hand to the engine. Each is created on first use and
// lives until unload. The lists keep their end record last.
#pragma once

#include "binding/PyCompat.h"

#include <vector>

#include "vesk.h"

namespace module_registries {

std::vector<Ve::ClassRegistration>& Classes();  // ends with {null, null, 0}
std::vector<PyMethodDef>& Functions();          // ends with an all-zero record
VeskEnumMap& Enums();
std::vector<PyMethodDef>& FurtherMethods();                // ends with an all-zero record
std::vector<Ve::MethodInterfacePair>& MethodInterfaces();  // ends with {null, null}
Ve::SignatureMap& Signatures();
std::vector<Ve::NamedObject>& NamedObjects();  // ends with {null, null}
VeskExceptionMap& Exceptions();

// Appends before the end record.
void AddClass(const Ve::ClassRegistration& registration);

}  // namespace module_registries
