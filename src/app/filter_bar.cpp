/*
 * Turns the typed text and the chosen direction into a display filter and signals it when it
 * changes. Typing restarts a timer, while Enter, a pick from the history, a new direction and
 * SetText skip the wait; all these paths end in Apply. Apply parses text and direction together
 * and keeps a good result as the current filter. For a bad text it shows the error and parses the
 * last good text again, so a new direction still takes effect.
 */
#include "app/filter_bar.h"

#include <QHBoxLayout>
#include <QLineEdit>

namespace tarv::app {
namespace {

constexpr int kPauseMs = 300;
constexpr int kHistory = 20;

}  // namespace

FilterBar::FilterBar(QWidget* parent)
    : QWidget(parent),
      text_(new QComboBox(this)),
      direction_(new QComboBox(this)),
      error_(new ElidedLabel(this)) {
  setObjectName("filterBar");
  text_->setObjectName("filterText");
  text_->setEditable(true);
  text_->setInsertPolicy(QComboBox::NoInsert);  // the history holds filters that applied
  text_->setMaxCount(kHistory);
  text_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  text_->setMinimumContentsLength(44);
  text_->lineEdit()->setPlaceholderText("Filter by ID, e.g. 7E0-7EF, !7DF or 18FF0000:1FFFF00");
  text_->lineEdit()->setClearButtonEnabled(true);
  text_->setToolTip(
      "Hex identifiers, comma-separated: ID, LO-HI, ID:MASK (candump's mask), ID~MASK to leave "
      "out by mask, !ID or !LO-HI to leave out. Eight digits or above 7FF: extended.");
  direction_->setObjectName("filterDirection");
  direction_->addItem("All directions", static_cast<int>(DirectionChoice::All));
  direction_->addItem("Received", static_cast<int>(DirectionChoice::Receive));
  direction_->addItem("Sent", static_cast<int>(DirectionChoice::Send));
  error_->setObjectName("filterError");
  error_->setStyleSheet("color: #c00000;");
  error_->hide();

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->addWidget(new QLabel("Filter:", this));
  layout->addWidget(text_);
  layout->addWidget(direction_);
  layout->addWidget(error_, 1);
  layout->addStretch();

  pause_.setSingleShot(true);
  pause_.setInterval(kPauseMs);
  connect(&pause_, &QTimer::timeout, this, [this] { Apply(false); });
  // textEdited reports only the user's own edits, so text set by code does not start the timer.
  // Each edit starts it afresh: keys at 0 and 200 ms give one Apply at about 500 ms.
  connect(text_->lineEdit(), &QLineEdit::textEdited, this, [this] { pause_.start(); });
  connect(text_->lineEdit(), &QLineEdit::returnPressed, this, [this] { Apply(); });
  connect(text_, &QComboBox::activated, this, [this] { Apply(); });
  // Connected after the items are in: the first addItem moves the index from -1 to 0, which would
  // otherwise run Apply during construction.
  connect(direction_, &QComboBox::currentIndexChanged, this, [this] { Apply(false); });
}

void FilterBar::SetText(const QString& text) {
  text_->setEditText(text);
  Apply();
}

void FilterBar::Apply(bool remember) {
  pause_.stop();
  const QString text = text_->currentText();
  const auto direction = static_cast<DirectionChoice>(direction_->currentData().toInt());
  FilterError error;
  std::optional<DisplayFilter> parsed = DisplayFilter::Parse(text.toStdString(), direction, error);
  // Red text while the filter does not parse; the last good text stays applied, with the
  // direction chosen now.
  text_->lineEdit()->setStyleSheet(parsed ? QString() : "color: #c00000;");
  error_->setVisible(!parsed);
  if (!parsed) {
    error_->SetWholeText(QString::fromStdString(error.Message()));
    parsed = DisplayFilter::Parse(filter_.Text(), direction, error);
    if (parsed && !(*parsed == filter_)) {
      filter_ = *parsed;
      emit FilterChanged(filter_);
    }
    return;
  }
  // Comes before the comparison below, so Enter on a text the pause has already applied still puts
  // it in the history, without a second signal. Removing the equal entry first moves a reused text
  // to the top instead of listing it twice.
  if (remember && !text.trimmed().isEmpty()) {
    if (const int old = text_->findText(text); old >= 0) text_->removeItem(old);
    text_->insertItem(0, text);
    text_->setCurrentIndex(0);
  }
  if (*parsed == filter_) return;
  filter_ = *parsed;
  emit FilterChanged(filter_);
}

}  // namespace tarv::app
