#pragma once
// The default texts of the predefined menu items, shared by every menu
// backend (and the menu exported on the session bus).

#include "platform/menu.h"

namespace nomlark::platform {

inline const char* predefined_label(Predefined kind) {
  switch (kind) {
    case Predefined::About: return "About";
    case Predefined::Undo: return "Undo";
    case Predefined::Redo: return "Redo";
    case Predefined::Cut: return "Cut";
    case Predefined::Copy: return "Copy";
    case Predefined::Paste: return "Paste";
    case Predefined::SelectAll: return "Select All";
    case Predefined::Minimize: return "Minimize";
  }
  return "";
}

}  // namespace nomlark::platform
