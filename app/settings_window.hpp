#pragma once

// The settings window: a tab of services (the transcription service, the
// translation service and its fallback, the keys, the languages, a custom
// server's address, the files written: their layout, formats and names) and
// a tab of watched folders. It holds no state but the key drafts of its
// rows: every edit goes to the app model and is saved at once, and every
// change of the model shows in the window.
//
// What the window shows is decided by the plain functions below, so they
// are tested without a window.

#include <facade/core.hpp>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace orvanta {

class AppModel;

// Opens the settings window on the model's tab, or brings the open one
// forward, and returns it. A window of its own, not the main window's: it
// stays open when the main window is closed to the tray. A window it opens
// is centred over `over` when that is shown, else on the screen. With a
// provider's id, the field for its key takes the focus when the tab shows
// one.
QWidget* showSettings(AppModel& model, const std::string& keyFor = {}, const QWidget* over = nullptr);

// Appends each chosen directory not listed yet to the model's watched
// folders, in the order chosen; nothing is saved when none is new.
void addFolders(AppModel& model, const QStringList& chosen);

namespace settings {

// One entry of a picker: what it reads and the value it stores.
struct Choice
{
    std::string label;
    std::string value;
    bool operator==(const Choice&) const = default;
};

// The transcription service picker: every transcribing service, and the
// current value as written when it is none of them, so that a setting made
// by hand shows as it is rather than as a blank.
std::vector<Choice> transcriptionChoices(const std::vector<ProviderInfo>& providers,
                                         const std::string& current);
// The spoken language picker: the languages by English name, alphabetically,
// each storing its code, and the current value as written when no choice
// stores it ("Japanese", "jpn").
std::vector<Choice> languageChoices(const std::vector<Language>& languages, const std::string& current);
// The translation service picker: "Off", then every translating service.
// A divider follows the first choice.
std::vector<Choice> translationChoices(const std::vector<ProviderInfo>& providers);
// The fallback picker: "Stop", then every translating service but the
// chosen one. A divider follows the first choice.
std::vector<Choice> fallbackChoices(const std::vector<ProviderInfo>& providers, std::string_view translation);

// What the terms row says of the term files' problems: the first few, one
// a line, and how many more; empty when there are none.
std::string termProblemsText(const std::vector<std::string>& problems);

// A model field's placeholder: the service's usual model for the work, or
// "Required" for a service that has none.
std::string modelPlaceholder(std::string_view usualModel);
std::string audioFooter(const std::optional<ProviderInfo>& transcription);
// The "Custom server" section shows while any chosen service is "custom".
bool showsCustomServer(const Preferences& settings);

// The key rows of the services pane, one per service, each where the
// service is first named: with transcription, then with translation, then
// with the fallback. A row that would show nothing is left out.
struct KeyRows
{
    std::optional<ProviderInfo> transcription;
    std::optional<ProviderInfo> translation;
    std::optional<ProviderInfo> fallback;
    bool operator==(const KeyRows&) const = default;
};
KeyRows keyRows(const Preferences& settings, const std::vector<ProviderInfo>& providers);

// What a key row shows: the stored key, the entry for a new one, or nothing
// for a service that needs no key and has none.
enum class KeyState
{
    saved,
    entry,
    none,
};
KeyState keyState(const ProviderInfo& provider, bool replacing);
std::string keyLabel(const ProviderInfo& provider);
// A draft made only of white space and line breaks is not saved.
bool canSaveKey(std::string_view draft);

struct Link
{
    std::string text;
    std::string url;
    bool operator==(const Link&) const = default;
};
// The key entry's links, for the addresses that are valid http(s) ones.
struct KeyLinks
{
    std::optional<Link> signup;
    std::optional<Link> key;
    bool operator==(const KeyLinks&) const = default;
};
KeyLinks keyLinks(const ProviderInfo& provider);

// The formats after a box is ticked, which appends its format, or
// unticked, which removes it; the others keep their order, so the main file
// stays the main file, and names this release does not know stay listed.
std::vector<std::string> withFormat(std::vector<std::string> formats, const std::string& format, bool chosen);
// The one format known here that is chosen: its box cannot be unticked,
// for every job must write at least one file.
bool isLastFormat(const std::vector<std::string>& formats, std::string_view format);

// The folder list with each chosen path that is not listed yet appended,
// watched for new files only.
std::vector<WatchedFolder> withFolders(std::vector<WatchedFolder> folders,
                                       const std::vector<std::string>& chosen);

// Where a window of `size` opens: centred over `over`, then moved as
// little as needed to lie within `room` (the screen less its panels), its
// top left corner first when it is larger.
QPoint placedOver(QSize size, const QRect& over, const QRect& room);

} // namespace settings

} // namespace orvanta
