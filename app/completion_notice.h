#pragma once

#include "batch/batch_run.h"

#include <QString>

namespace app {

// The notice that ends a run. "編集を終了しました" when every input was converted; when some
// were skipped or failed, that line followed by how many, and the first few names with their
// reasons; when the output folder could not be created, that, with the folder and the reason.
QString completionNotice(const batch::RunReport& report);

// The notice for a run that ended before it could report on its inputs.
QString runFailedNotice(const QString& reason);

} // namespace app
