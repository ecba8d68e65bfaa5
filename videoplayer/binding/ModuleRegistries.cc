/*
 * Keeps each registry in a function-local static, so that static initialisers in other files can
 * fill it whatever order they run in. The lists are born with their end record, which makes data()
 * a terminated array even when nothing was added.
 */
#include "binding/ModuleRegistries.h"

namespace module_registries {

std::vector<Ve::ClassRegistration>& Classes() {
  static std::vector<Ve::ClassRegistration> list{{nullptr, nullptr, 0}};
  return list;
}

std::vector<PyMethodDef>& Functions() {
  static std::vector<PyMethodDef> list{{nullptr, nullptr, 0, nullptr}};
  return list;
}

VeskEnumMap& Enums() {
  static VeskEnumMap map;
  return map;
}

std::vector<PyMethodDef>& FurtherMethods() {
  static std::vector<PyMethodDef> list{{nullptr, nullptr, 0, nullptr}};
  return list;
}

std::vector<Ve::MethodInterfacePair>& MethodInterfaces() {
  static std::vector<Ve::MethodInterfacePair> list{{nullptr, nullptr}};
  return list;
}

Ve::SignatureMap& Signatures() {
  static Ve::SignatureMap map;
  return map;
}

std::vector<Ve::NamedObject>& NamedObjects() {
  static std::vector<Ve::NamedObject> list{{nullptr, nullptr}};
  return list;
}

VeskExceptionMap& Exceptions() {
  static VeskExceptionMap map;
  return map;
}

void AddClass(const Ve::ClassRegistration& registration) {
  // From {end} the first class gives {A, end}; push_back would put it behind the terminator.
  // Inserting may reallocate, so fetch data() only after the last call.
  Classes().insert(Classes().end() - 1, registration);
}

}  // namespace module_registries
