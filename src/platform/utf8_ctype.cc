/*
 * Gives the calling thread a UTF-8 copy of its locale until destruction, which must happen on that
 * same thread.
 */
#include "platform/utf8_ctype.h"

#include <locale.h>

namespace velk::platform {

ScopedUtf8Ctype::ScopedUtf8Ctype() {
  locale_t current = uselocale(static_cast<locale_t>(0));
  locale_t base = current == LC_GLOBAL_LOCALE ? duplocale(LC_GLOBAL_LOCALE) : duplocale(current);
  if (base == static_cast<locale_t>(0)) return;
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
  if (utf8 == static_cast<locale_t>(0)) {
    // newlocale takes over base only when it succeeds, so a failure frees it here.
    freelocale(base);
    return;
  }
  previous_ = current;
  locale_ = utf8;
  uselocale(utf8);
}

ScopedUtf8Ctype::~ScopedUtf8Ctype() {
  if (locale_ == nullptr) return;
  // Switched back first, because a locale in use must not be freed.
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(locale_));
}

}  // namespace velk::platform
