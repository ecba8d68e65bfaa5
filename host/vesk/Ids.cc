// Interface and class ids.
#include <cstdio>
#include <cstring>

#include "vesk.h"

bool Ve::IID::IsEqual(const IID& other) const {
  // Comparing pointers first is a shortcut; ids holding separate copies of the same name still
  // match through strcmp.
  return m_name == other.m_name || std::strcmp(m_name, other.m_name) == 0;
}

Ve::Clsid::Clsid(const char* moduleName, const char* className)
    : m_moduleName(moduleName), m_className(className) {
  std::snprintf(m_name, sizeof m_name, "%s.%s", moduleName, className);
}
