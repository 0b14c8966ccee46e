// What the engine asks of the user: messages, questions, the caption and the dialogs a command
// needs. The app answers with message boxes and dialogs; tests with a scripted fake; the CLI
// prints the messages and answers questions as its options say.
#pragma once

#include <string>
#include <vector>

#include "resources/string_table.h"

namespace tarv {

enum class Answer { Yes, No, Cancel };

struct FileFilter {
  std::string label;    // "Config File (*.txt)"
  std::string pattern;  // "*.txt"
};

// What a file dialog offers.
struct FileChoice {
  std::vector<FileFilter> filters;
  std::string defaultExtension;  // added to a name typed without one
  std::string initialName;
};

class UserSide {
 public:
  virtual ~UserSide() = default;
  // A message box with an OK button: a string-table text, or a text composed of several.
  virtual void ShowMessage(Str id) = 0;
  virtual void ShowText(const std::string& text) = 0;
  // A message box with Yes, No and Cancel.
  virtual Answer Ask(Str id) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  // The device search: true when the user picked a gateway (the link settings then name it).
  virtual bool PickGateway() = 0;
  // "Restarting, please wait": about ten seconds that the user cannot cut short.
  virtual void RunRestartWait() = 0;
  // A file to write (the user confirms replacing an existing one) or to read; empty when the
  // user cancelled.
  virtual std::string ChooseSaveFile(const FileChoice& choice) = 0;
  virtual std::string ChooseOpenFile(const FileChoice& choice) = 0;
};

}  // namespace tarv
