#pragma once

class QLocale;

namespace app {

// Puts the window's texts in the language for locale: Japanese, as the sources hold them, for a
// Japanese locale; English for any other. The translations are read from the installed
// share/korvane/translations next to the program's bin folder, or else from the copy built into
// the program. A language chosen before is replaced; windows made afterwards show the new one.
// False when no translation could be loaded.
bool useLanguageOf(const QLocale& locale);

} // namespace app
