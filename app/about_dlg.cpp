/*
 * Builds the About box from its form and fills the icon label with the application's window icon.
 */
#include "app/about_dlg.h"

#include "app/dialog_units.h"
#include "ui_about_dlg.h"

#include <QApplication>

namespace app {

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::AboutDlg>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    layoutInDialogUnits(this);
    // The shorter side, so a square icon fits: a 48 by 32 label asks for 32 by 32.
    const int side = std::min(ui->iconLabel->width(), ui->iconLabel->height());
    ui->iconLabel->setPixmap(QApplication::windowIcon().pixmap(side, side));
}

// Defined here because unique_ptr can delete the form class only where its full definition is
// included.
AboutDlg::~AboutDlg() = default;

} // namespace app
