// Entry functions of script-callable members, generated from member function
// pointers. Each converts self to the member's class, checks the arity,
// converts the arguments in order (the first failure ends the call), calls the
// member and converts its result or reported error.
//
//   MethodEntry<&C::Member, Optional>  (self, args) for METH_VARARGS; the last
//       `Optional` arguments may be left out and then take their type's
//       default value (0, false, null) without conversion.
//   OutMethodEntry<&C::Member>  (self, args) for a member (Out* out) ->
//       ErrorRecord without script arguments: an ok record returns `out`.
//   GetterEntry<&C::Member>  (self) for attribute getters.
//   SetterEntry<&C::Member>  (self, value) for attribute setters; the value is
//       converted as argument 2.
//
// An exception thrown by a member becomes a script error (MemoryError for
// std::bad_alloc, the engine's runtime error otherwise).
#pragma once

#include "binding/PyCompat.h"

#include <exception>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/ArgumentCountCheck.h"
#include "binding/ScriptConversion.h"

namespace binding_detail {

template <class Call>
PyObject* Guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(VeskGetExceptionVeskStdRuntimeError(), e.what());
    return nullptr;
  }
}

template <class C, class Member, class... A>
PyObject* Invoke(C* object, Member member, A&... values) {
  using R = decltype((object->*member)(values...));
  return Guarded([&]() -> PyObject* {
    if constexpr (std::is_void<R>::value) {
      (object->*member)(values...);
      Py_RETURN_NONE;
    } else {
      return ToScript((object->*member)(values...));
    }
  });
}

template <class... A, size_t... I>
bool ConvertArguments(PyObject* args, std::tuple<A...>& values, std::index_sequence<I...>) {
  Py_ssize_t given = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
  bool ok = true;
  ((ok = ok &&
         (static_cast<Py_ssize_t>(I) >= given ||
          ConvertArgument(PyTuple_GET_ITEM(args, I), &std::get<I>(values), static_cast<int>(I)))),
   ...);
  return ok;
}

template <int Optional, class C, class Member, class... A>
PyObject* CallMethod(PyObject* self, PyObject* args, Member member) {
  static_assert(Optional >= 0 && Optional <= static_cast<int>(sizeof...(A)),
                "more optional arguments than arguments");
  C* object = SelfAs<C>(self);
  if (object == nullptr) return nullptr;
  if (!ArgumentCountCheck(args, static_cast<int>(sizeof...(A)), Optional)) return nullptr;
  std::tuple<std::decay_t<A>...> values{};
  if (!ConvertArguments(args, values, std::index_sequence_for<A...>())) return nullptr;
  return std::apply([&](auto&... v) { return Invoke(object, member, v...); }, values);
}

template <int Optional, class C, class R, class... A>
PyObject* Dispatch(PyObject* self, PyObject* args, R (C::*member)(A...)) {
  return CallMethod<Optional, C, decltype(member), A...>(self, args, member);
}
template <int Optional, class C, class R, class... A>
PyObject* Dispatch(PyObject* self, PyObject* args, R (C::*member)(A...) const) {
  return CallMethod<Optional, C, decltype(member), A...>(self, args, member);
}

template <class C, class Out>
PyObject* DispatchOut(PyObject* self, PyObject* args, ErrorRecord (C::*member)(Out*)) {
  C* object = SelfAs<C>(self);
  if (object == nullptr || !ArgumentCountCheck(args, 0, 0)) return nullptr;
  return Guarded([&]() -> PyObject* {
    Out out{};
    if (!TranslateErrorRecord((object->*member)(&out))) return nullptr;
    return ToScript(out);
  });
}

template <class C, class R>
PyObject* DispatchGetter(PyObject* self, R (C::*member)()) {
  C* object = SelfAs<C>(self);
  return object != nullptr ? Invoke(object, member) : nullptr;
}
template <class C, class R>
PyObject* DispatchGetter(PyObject* self, R (C::*member)() const) {
  C* object = SelfAs<C>(self);
  return object != nullptr ? Invoke(object, member) : nullptr;
}

// A setter returns nothing, or a CallError that becomes the script's error.
template <class C, class R, class V>
PyObject* DispatchSetter(PyObject* self, PyObject* value, R (C::*member)(V)) {
  C* object = SelfAs<C>(self);
  if (object == nullptr) return nullptr;
  std::decay_t<V> converted{};
  if (!ConvertArgument(value, &converted, 2)) return nullptr;
  return Invoke(object, member, converted);
}

}  // namespace binding_detail

template <auto Member, int Optional = 0>
PyObject* MethodEntry(PyObject* self, PyObject* args) {
  return binding_detail::Dispatch<Optional>(self, args, Member);
}

template <auto Member>
PyObject* OutMethodEntry(PyObject* self, PyObject* args) {
  return binding_detail::DispatchOut(self, args, Member);
}

template <auto Member>
PyObject* GetterEntry(PyObject* self) {
  return binding_detail::DispatchGetter(self, Member);
}

template <auto Member>
PyObject* SetterEntry(PyObject* self, PyObject* value) {
  return binding_detail::DispatchSetter(self, value, Member);
}
