#pragma once

class QLineEdit;

namespace app {

// Makes box a number box: typing puts only digits into it; any other printable key (a minus
// sign, a decimal point, a letter) goes in as nothing but a beep and a tip beside the box that
// says it takes digits only, so that "-5" never becomes "5" unseen. Pasted text goes in as it
// is, and the run reads it by the text-to-number rule (a pasted "-5" is refused as 0 is).
void takeDigitsOnly(QLineEdit* box);

} // namespace app
