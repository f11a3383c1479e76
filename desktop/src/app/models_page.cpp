// The models page's own state changes: the Mine tab, the pagers, the open
// model card, the copied model reference, and the page's notices.
#include <QClipboard>
#include <QGuiApplication>

#include "desktop/src/app/app.h"
#include "desktop/src/app/models.h"

namespace tavorin_desktop::app {

void ModelsState::select_tab(uint8_t index) {
  if (mine_tab == index) return;
  mine_tab = index;
  mine_page = 0;
  copied_model_ref.reset();
  d_.notify();
}

void ModelsState::go_to_page(PagerKind kind, size_t page) {
  size_t& field = kind == PagerKind::Mine ? mine_page : discover_page;
  if (field == page) return;
  // The copy mark belongs to the rows of the page left behind.
  copied_model_ref.reset();
  field = page;
  d_.notify();
}

void ModelsState::toggle_expand(const std::string& title) {
  if (expanded_group == title)
    expanded_group.reset();
  else
    expanded_group = title;
  d_.notify();
}

void ModelsState::copy_model_ref(const std::string& key, const std::string& text) {
  if (auto* cb = QGuiApplication::clipboard()) cb->setText(QString::fromStdString(text));
  copied_model_ref = key;
  d_.notify();
}

void ModelsState::dismiss_download_error() {
  download_error.reset();
  d_.notify();
}

void ModelsState::cancel_fit_warning() {
  download_fit_warning.reset();
  d_.notify();
}

}  // namespace tavorin_desktop::app
