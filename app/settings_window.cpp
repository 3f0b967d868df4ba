/*
 * Builds the settings window of a Qt desktop app around an AppModel. The functions in `settings`
 * are pure: they turn preferences and provider lists into picker choices, key-row states, link
 * texts, folder lists and a window position. The widgets below are each built once, read the model
 * in a `sync` slot connected to its signals, and show, hide or refill rows there. An edit copies
 * `model_.settings()` or `model_.folders()`, changes one field and hands the whole value back.
 * `showSettings` keeps at most one window, whose two tabs sit in PageArea scroll areas sized only
 * by the shown page, so the fixed-size window takes that tab's height.
 */
#include "settings_window.hpp"

#include "app_model.hpp"
#include "desktop.hpp"
#include "texts.hpp"
#include "theme.hpp"

#include <rules/preferences.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStringList>
#include <QTabWidget>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace orvanta {

// ---------------------------------------------------------------- choices

namespace settings {

namespace {

// Copies the provider that findProvider returns into an optional value, so the caller's result
// does not point into `providers`; an id no provider has gives nullopt, as an empty or "none"
// setting does when no provider uses that id.
std::optional<ProviderInfo> found(const std::vector<ProviderInfo>& providers, std::string_view id)
{
    if (const auto* provider = findProvider(providers, id)) return *provider;
    return std::nullopt;
}

// A value written by hand that no choice stores stays a choice, shown as
// written, so opening the settings never changes it.
std::vector<Choice> keepingCurrent(std::vector<Choice> choices, const std::string& current)
{
    // Matching is by Choice::value, never by label. An empty current value adds nothing, so an
    // unset setting leaves the list exactly as built. Example: with choices storing "a" and "b"
    // and current "zz", the result gains a last choice {"zz", "zz"}, whose label and value are
    // both the written text.
    if (std::ranges::find(choices, current, &Choice::value) == choices.end() && !current.empty())
        choices.push_back({current, current});
    return choices;
}

} // namespace

// Only providers flagged `transcribes` are listed, in the order of `providers`; the current
// setting is then kept by keepingCurrent if none of them stores it.
std::vector<Choice> transcriptionChoices(const std::vector<ProviderInfo>& providers,
                                         const std::string& current)
{
    std::vector<Choice> choices;
    for (const auto& provider : providers)
        if (provider.transcribes) choices.push_back({provider.name, provider.id});
    return keepingCurrent(std::move(choices), current);
}

// The sort is by the shown name, not by the code, and it runs before keepingCurrent, so a
// hand-written code that matches no language always lands last, outside the alphabetical order.
std::vector<Choice> languageChoices(const std::vector<Language>& languages, const std::string& current)
{
    std::vector<Choice> choices;
    for (const auto& language : languages) choices.push_back({language.name, language.code});
    std::ranges::sort(choices, {}, &Choice::label);
    return keepingCurrent(std::move(choices), current);
}

// The first choice shows "Off" and stores "none"; the translation Picker is divided, so a
// separator sets it apart. The current value is not passed in, so an unknown translation setting
// is not added and Picker::select leaves the box blank.
std::vector<Choice> translationChoices(const std::vector<ProviderInfo>& providers)
{
    std::vector<Choice> choices{{"Off", "none"}};
    for (const auto& provider : providers)
        if (provider.translates) choices.push_back({provider.name, provider.id});
    return choices;
}

// The first choice shows "Stop" and stores an empty string. The provider chosen for translation is
// left out, so the list never offers the first service as its own fallback. Example: with
// translating providers "a" and "b" and translation "a", the choices are "Stop" and "Use b".
std::vector<Choice> fallbackChoices(const std::vector<ProviderInfo>& providers, std::string_view translation)
{
    std::vector<Choice> choices{{"Stop", ""}};
    for (const auto& provider : providers)
        if (provider.translates && provider.id != translation)
            choices.push_back({"Use " + provider.name, provider.id});
    return choices;
}

// Shows at most three problems, one per line, and counts the rest in a closing sentence. Example:
// five problems give the first three lines followed by "And 2 more: …". An empty list gives an
// empty string, which showTermProblems uses to hide its label.
std::string termProblemsText(const std::vector<std::string>& problems)
{
    constexpr std::size_t shown = 3;
    std::string text;
    for (std::size_t i = 0; i < std::min(problems.size(), shown); ++i)
        text += (i == 0 ? "" : "\n") + problems[i];
    if (problems.size() > shown)
        text +=
            "\nAnd " + std::to_string(problems.size() - shown) + " more: orvanta-cli terms lists them all.";
    return text;
}

// With no usual model for the service the model field's placeholder reads "Required"; otherwise it
// names that usual model.
std::string modelPlaceholder(std::string_view usualModel)
{
    return usualModel.empty() ? "Required" : std::string(usualModel);
}

// With no transcription provider found the sentence names "the service" rather than a provider's
// name.
std::string audioFooter(const std::optional<ProviderInfo>& transcription)
{
    return "Audio is extracted on this computer and sent to " +
           (transcription ? transcription->name : std::string("the service")) + ", using your own account.";
}

// The custom server section shows when any of the three roles, transcription, translation or
// fallback, is set to "custom".
bool showsCustomServer(const Preferences& settings)
{
    return settings.transcribe_provider == "custom" || settings.translate_provider == "custom" ||
           settings.fallback_provider == "custom";
}

// Decides which of the three key rows show. A role gets a row only when its provider is known and
// keyState, not replacing, is not none: the key is saved or could be entered. A provider in two
// roles gets one row, in the earlier role: translation is skipped when it equals transcription,
// fallback when it equals either. While translate_provider names no known provider, both
// translation and fallback stay empty, even when fallback names one. Example: transcription "x",
// translation "x", fallback "y" give rows for transcription and fallback only.
KeyRows keyRows(const Preferences& settings, const std::vector<ProviderInfo>& providers)
{
    const auto shown = [&](const std::string& id) -> std::optional<ProviderInfo> {
        auto provider = found(providers, id);
        if (!provider || keyState(*provider, false) == KeyState::none) return std::nullopt;
        return provider;
    };
    KeyRows rows;
    rows.transcription = shown(settings.transcribe_provider);
    // With translation off, its section shows no more than its picker.
    if (!findProvider(providers, settings.translate_provider)) return rows;
    const auto& transcription = settings.transcribe_provider;
    const auto& translation = settings.translate_provider;
    const auto& fallback = settings.fallback_provider;
    if (translation != transcription) rows.translation = shown(translation);
    if (fallback != transcription && fallback != translation) rows.fallback = shown(fallback);
    return rows;
}

// Three states drive KeyRow::refresh: saved shows "Saved" with Replace, entry shows the field,
// none shows neither. `replacing` is set by Replace and turns a saved key into entry. Example:
// has_key with replacing false gives saved; no key, needs_key false and id "custom" gives entry;
// no key, needs_key false and another id gives none.
KeyState keyState(const ProviderInfo& provider, bool replacing)
{
    if (provider.has_key && !replacing) return KeyState::saved;
    // A stored key can always be replaced, even for a service that needs none.
    if (provider.needs_key || provider.id == "custom" || provider.has_key) return KeyState::entry;
    return KeyState::none;
}

// The custom server's key is labelled optional because keyState offers its field even when
// needs_key is false.
std::string keyLabel(const ProviderInfo& provider)
{
    return provider.id == "custom" ? "API key (optional)" : provider.name + " API key";
}

// Decides both whether Save is enabled and whether store goes ahead: an empty draft, or one of
// white space alone, never reaches the model.
bool canSaveKey(std::string_view draft)
{
    // The same white space the core trims from a key, Unicode's included.
    return !QString::fromUtf8(draft.data(), static_cast<qsizetype>(draft.size())).trimmed().isEmpty();
}

// A link is offered only when its address passes isWebAddress, so an empty or malformed URL simply
// drops the link. The key link's wording depends on the signup link: with both, it speaks to those
// who already have an account; alone, it reads "Get a key from <name>".
KeyLinks keyLinks(const ProviderInfo& provider)
{
    KeyLinks links;
    if (isWebAddress(provider.signup_url))
        links.signup = Link{"New to " + provider.name + "? Create an account", provider.signup_url};
    if (isWebAddress(provider.key_url))
        links.key =
            Link{links.signup ? "Already have an account? Find your key" : "Get a key from " + provider.name,
                 provider.key_url};
    return links;
}

// Removing erases every copy of `format`; adding appends it at the end only when absent, so the
// list never holds it twice and the other entries keep their order. Adding a present format or
// removing an absent one returns the list unchanged.
std::vector<std::string> withFormat(std::vector<std::string> formats, const std::string& format, bool chosen)
{
    if (!chosen)
        std::erase(formats, format);
    else if (std::ranges::find(formats, format) == formats.end())
        formats.push_back(format);
    return formats;
}

// True when `format` is chosen and every other chosen entry is not a subtitle format, so unticking
// it would leave no subtitle format; showOutput disables that box. Example: with formats {"srt"},
// "srt" is last; with two entries that are both subtitle formats, neither is. Entries
// isSubtitleFormat rejects do not count.
bool isLastFormat(const std::vector<std::string>& formats, std::string_view format)
{
    return std::ranges::find(formats, format) != formats.end() &&
           std::ranges::all_of(formats, [&](const std::string& other) {
               return other == format || !isSubtitleFormat(other);
           });
}

// Appends each chosen path not yet watched, with both flags off; existing folders keep their flags
// and order. A path repeated in `chosen` is added once, since each check runs against the list as
// it grows.
std::vector<WatchedFolder> withFolders(std::vector<WatchedFolder> folders,
                                       const std::vector<std::string>& chosen)
{
    for (const auto& path : chosen) {
        if (std::ranges::find(folders, path, &WatchedFolder::path) == folders.end())
            folders.push_back({.path = path, .include_existing = false, .jav_only = false});
    }
    return folders;
}

// Centres a rectangle of `size` on `over`, then moves it back inside `room`: right and bottom
// edges first, then left and top, so a window larger than the room keeps its top-left corner
// visible. Example: a 400-wide window centred at x 950 spans about 750 to 1149; with the room's
// right edge at 999 it moves to about 600..999.
QPoint placedOver(QSize size, const QRect& over, const QRect& room)
{
    QRect placed(QPoint(), size);
    placed.moveCenter(over.center());
    placed.moveRight(std::min(placed.right(), room.right()));
    placed.moveBottom(std::min(placed.bottom(), room.bottom()));
    placed.moveLeft(std::max(placed.left(), room.left()));
    placed.moveTop(std::max(placed.top(), room.top()));
    return placed.topLeft();
}

} // namespace settings

// Converts the dialog's paths, merges them with withFolders, and writes back only when the count
// grew, so choosing only folders already watched sends the model no change.
void addFolders(AppModel& model, const QStringList& chosen)
{
    std::vector<std::string> paths;
    for (const auto& path : chosen) paths.push_back(path.toStdString());
    auto folders = settings::withFolders(model.folders(), paths);
    if (folders.size() != model.folders().size()) model.setFolders(folders);
}

// ---------------------------------------------------------------- widgets

namespace {

using namespace settings;

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

// A symbol of the desktop's icon theme, else the look's own glyph.
QIcon symbol(const QString& themeName, Glyph::Rows glyph, const QColor& color)
{
    // Draws the glyph at scale 2, centred in a transparent 16 by 16 pixmap; QIcon::fromTheme uses
    // that drawing only when the desktop's theme has no icon named `themeName`.
    constexpr int side = 16;
    QPixmap drawn(side, side);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    const auto size = pixelArtSize(glyph, 2);
    paintPixelArt(painter, {(side - size.width()) / 2, (side - size.height()) / 2}, glyph, color, 2);
    painter.end();
    return QIcon::fromTheme(themeName, QIcon(drawn));
}

QLabel* symbolLabel(const QIcon& icon, QWidget* parent)
{
    // Fixed at 16 by 16, the size symbol draws, so the icon keeps its place beside wrapped text.
    auto* label = new QLabel(parent);
    label->setPixmap(icon.pixmap(16, 16));
    label->setFixedSize(16, 16);
    return label;
}

QLabel* coloured(QLabel* label, const QColor& color)
{
    // Sets the palette's WindowText, the colour QLabel draws its text with, and returns the label
    // so calls nest, as secondary does around wrapped. KeyRow::refresh calls it again on the same
    // label to switch colour.
    auto palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QLabel* wrapped(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

QLabel* secondary(const QString& text, int size, QWidget* parent)
{
    // Muted, word-wrapped text in a smaller system font, used for captions and the footers below
    // sections.
    auto* label = coloured(wrapped(text, parent), Theme::muted);
    label->setFont(Theme::system(size));
    return label;
}

// A headed group of rows in a framed box, with room for a footer below the
// box: the grouped form of a preferences window.
struct Section
{
    // The outer widget holding title and box; ServicesPane hides it to hide the custom server
    // section whole.
    QWidget* widget;
    // The form inside the framed box, where every row of the section goes.
    QFormLayout* form;
    QVBoxLayout* below; // header, box, then whatever is added: the footer
};

// An empty header adds no title, as both of the folder pane's sections use. The style rule names
// the frame's object name, so it styles this frame alone and not the labels inside, which are
// frames too. The section is added to `into` before it is returned.
Section section(const QString& header, QVBoxLayout* into, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, widget);
        title->setFont(Theme::pixel(14));
        column->addWidget(title);
    }
    auto* frame = new QFrame(widget);
    frame->setObjectName("section");
    frame->setStyleSheet(
        QString("QFrame#section { background: %1; border: 1px solid %2; border-radius: 6px; }")
            .arg(Theme::surface.lighter(130).name(), Theme::line.name()));
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(12, 10, 12, 10);
    auto* form = new QFormLayout();
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(8);
    box->addLayout(form);
    column->addWidget(frame);
    into->addWidget(widget);
    return {widget, form, column};
}

// Fills a picker, its first choice set apart from the others when it is
// `divided` ("Off", "Stop").
class Picker
{
  public:
    // Picker keeps the box without owning it; ServicesPane creates each box with the pane as its
    // parent.
    Picker(QComboBox* box, bool divided) : box_(box), divided_(divided) {}
    QComboBox* box() const { return box_; }

    void setChoices(std::vector<Choice> choices)
    {
        // Equal choices return at once, so every sync does not clear and refill a box the user may
        // have open. With `divided`, the separator at index 1 moves every later item down by one
        // in the box, which select and valueAt undo; a single choice gets no separator.
        if (choices == choices_) return;
        choices_ = std::move(choices);
        box_->clear();
        for (const auto& choice : choices_) box_->addItem(qt(choice.label));
        if (divided_ && choices_.size() > 1) box_->insertSeparator(1);
    }

    // A value none of the choices stores leaves the picker blank.
    void select(const std::string& value)
    {
        // Maps a position in choices_ to a box index, adding one past the first choice when
        // divided. Example: divided choices Off, A, B; selecting B's value, position 2, sets box
        // index 3. A value not found sets index -1, a blank box.
        const auto at = std::ranges::find(choices_, value, &Choice::value);
        const auto index = static_cast<int>(at - choices_.begin());
        box_->setCurrentIndex(at == choices_.end() ? -1 : index + (divided_ && index > 0 ? 1 : 0));
    }

    std::optional<std::string> valueAt(int index) const
    {
        // The reverse of select: in a divided box index 3 gives position 2. An index before or
        // past the choices, -1 included, gives nullopt, which choose treats as no change.
        const auto position = divided_ && index > 0 ? index - 1 : index;
        if (position < 0 || position >= static_cast<int>(choices_.size())) return std::nullopt;
        return choices_[static_cast<std::size_t>(position)].value;
    }

  private:
    QComboBox* box_;
    bool divided_;
    // The last list set; setChoices compares against it and select and valueAt map indexes through
    // it.
    std::vector<Choice> choices_;
};

// The model's last error, in red, while there is one.
class ErrorLine : public QWidget
{
  public:
    // Each pane makes its own line, under its own object name, and both follow the same model
    // error through lastErrorChanged. The text is selectable so an error can be copied.
    ErrorLine(AppModel& model, const QString& name, QWidget* parent) : QWidget(parent), model_(model)
    {
        setObjectName(name);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 0, 4, 0);
        row->setSpacing(8);
        row->addWidget(symbolLabel(symbol("dialog-warning", Glyph::alert, Theme::accentText), this), 0,
                       Qt::AlignTop);
        text_ = coloured(wrapped({}, this), Theme::accentText);
        text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(text_, 1);
        connect(&model_, &AppModel::lastErrorChanged, this, &ErrorLine::refresh);
        refresh();
    }

  private:
    void refresh()
    {
        // With no error the whole line hides, so it takes no room in the pane's column.
        const auto& error = model_.lastError();
        text_->setText(error ? qt(*error) : QString());
        setVisible(error.has_value());
    }

    AppModel& model_;
    QLabel* text_;
};

// ---------------------------------------------------------------- key row

// The key of one service: "Saved" once the core reports one, else a
// password field to paste one into, with where to get one. A key stays in
// its field until it is stored somewhere: storing runs off the main thread,
// and a store that refuses it says why under the field, with the file store
// offered when that would keep it.
class KeyRow : public QWidget
{
  public:
    // The label is created on the row's parent, not on the row, because the form places it in its
    // label column beside the row through label(). The row stacks the "Saved" strip above the
    // entry part, and refresh shows one of them.
    KeyRow(AppModel& model, QWidget* parent) : QWidget(parent), model_(model)
    {
        label_ = new QLabel(parent);
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);

        saved_ = new QWidget(this);
        auto* saved = new QHBoxLayout(saved_);
        saved->setContentsMargins(0, 0, 0, 0);
        saved->setSpacing(8);
        saved->addWidget(symbolLabel(symbol("object-select", Glyph::check, Theme::ok), saved_));
        saved->addWidget(coloured(new QLabel("Saved", saved_), Theme::ok));
        auto* replace = new LinkButton("Replace…", 13, saved_);
        saved->addWidget(replace);
        saved->addStretch();
        stack->addWidget(saved_);
        connect(replace, &QAbstractButton::clicked, this, [this] {
            // Replace only switches this row to the field; the stored key is untouched until a new
            // one is kept.
            replacing_ = true;
            refresh();
            draft_->setFocus();
        });

        entry_ = new QWidget(this);
        auto* entry = new QVBoxLayout(entry_);
        entry->setContentsMargins(0, 0, 0, 0);
        entry->setSpacing(6);
        auto* field = new QHBoxLayout();
        field->setSpacing(8);
        draft_ = new QLineEdit(entry_);
        // Password echo keeps a pasted key from being shown on screen.
        draft_->setEchoMode(QLineEdit::Password);
        draft_->setPlaceholderText("Paste your key");
        save_ = new QPushButton("Save", entry_);
        // Enabled only by refresh, once the draft holds more than white space.
        save_->setEnabled(false);
        field->addWidget(draft_, 1);
        field->addWidget(save_);
        entry->addLayout(field);
        status_ = wrapped({}, entry_);
        status_->setObjectName("key-status");
        status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        entry->addWidget(status_);
        // Shown only after a refusal whose fileWouldHelp is true.
        toFile_ = new QPushButton("Keep keys in a file instead", entry_);
        toFile_->setObjectName("keep-in-file");
        toFile_->setAccessibleName(toFile_->text());
        toFile_->setToolTip("Keeps this key and later ones in credentials.toml in Orvanta's settings folder, "
                            "readable by you alone; every program and later session finds them there");
        entry->addWidget(toFile_, 0, Qt::AlignLeft);
        signup_ = new LinkButton({}, 13, entry_);
        // Shown and hidden together with the signup link it describes.
        caption_ = secondary("Orvanta earns a commission if you sign up through this link.", 11, entry_);
        key_ = new LinkButton({}, 13, entry_);
        entry->addWidget(signup_);
        entry->addWidget(caption_);
        entry->addWidget(key_);
        stack->addWidget(entry_);

        // Each keystroke reruns refresh, so Save follows canSaveKey. Enter and Save ask the model
        // to set the key in its usual store; the file button asks it to keep keys in a file.
        // Answers arrive later through keyStored and keyRefused, which every key row hears.
        connect(draft_, &QLineEdit::textChanged, this, &KeyRow::refresh);
        connect(draft_, &QLineEdit::returnPressed, this, [this] { store(false); });
        connect(save_, &QAbstractButton::clicked, this, [this] { store(false); });
        connect(toFile_, &QAbstractButton::clicked, this, [this] { store(true); });
        connect(signup_, &QAbstractButton::clicked, this, [this] { open(keyLinks(provider_).signup); });
        connect(key_, &QAbstractButton::clicked, this, [this] { open(keyLinks(provider_).key); });
        connect(&model_, &AppModel::keyStored, this, &KeyRow::stored);
        connect(&model_, &AppModel::keyRefused, this, &KeyRow::refused);
    }

    QLabel* label() const { return label_; }

    // Another service brings its own draft back, and keeps this one's for
    // when it is chosen again.
    void setProvider(const ProviderInfo& provider)
    {
        // When the provider changes, a non-empty draft is parked in drafts_ under the old id, and
        // the new provider's parked draft, if any, is taken out and restored. Replace mode and any
        // refusal belong to the old provider and are dropped. Example: type "k1" for A, switch to
        // B: drafts_ holds {A: "k1"} and the field is empty; back to A, the field reads "k1" and
        // drafts_ is empty. The same provider again only refreshes its details, such as has_key
        // after a store.
        if (provider.id != provider_.id) {
            if (!draft_->text().isEmpty()) drafts_[provider_.id] = draft_->text();
            draft_->setText(drafts_.contains(provider.id) ? drafts_.extract(provider.id).mapped()
                                                          : QString());
            replacing_ = false;
            refusal_.reset();
        }
        provider_ = provider;
        const auto text = qt(keyLabel(provider_));
        label_->setText(text);
        draft_->setAccessibleName(text);
        // "key-<id>" is the name showSettings looks up to focus a provider's key field.
        setObjectName(qt("key-" + provider_.id));
        const auto links = keyLinks(provider_);
        signup_->setText(links.signup ? qt(links.signup->text) : QString());
        signup_->setVisible(links.signup.has_value());
        caption_->setVisible(links.signup.has_value());
        key_->setText(links.key ? qt(links.key->text) : QString());
        key_->setVisible(links.key.has_value());
        refresh();
    }

  private:
    // The model's sentence for a refused key, and whether keeping keys in a file would store it.
    struct Refusal
    {
        QString sentence;
        bool fileWouldHelp = false;
    };

    // True only while the store in flight is for the provider now shown; a row switched to another
    // provider mid-store shows that one as idle.
    bool storing() const { return storing_ && *storing_ == provider_.id; }

    void refresh()
    {
        // Rebuilds every part from state: which view keyState picks, the field read-only and Save
        // off while storing, and the status as a muted "Saving…", the refusal in the accent
        // colour, or hidden when neither applies. The file button shows only when idle after a
        // refusal that offers it.
        const auto state = keyState(provider_, replacing_);
        saved_->setVisible(state == KeyState::saved);
        entry_->setVisible(state == KeyState::entry);
        // The field holds the key being stored until it is kept.
        draft_->setReadOnly(storing());
        save_->setEnabled(!storing() && canSaveKey(draft_->text().toStdString()));
        status_->setText(storing() ? QString("Saving…") : refusal_ ? refusal_->sentence : QString());
        coloured(status_, storing() ? Theme::muted : Theme::accentText);
        status_->setVisible(storing() || refusal_);
        toFile_->setVisible(!storing() && refusal_ && refusal_->fileWouldHelp);
        // Read out with the field and the button, where the focus is.
        draft_->setAccessibleDescription(status_->text());
        toFile_->setAccessibleDescription(status_->text());
    }

    void store(bool inFile)
    {
        // One store per row at a time: while storing_ is set any further request is ignored, even
        // for another provider. storing_ is set and refresh run before the model call, so
        // "Saving…" shows at once; the answer comes back to stored or refused carrying the same
        // id.
        const auto draft = draft_->text().toStdString();
        if (storing_ || !canSaveKey(draft)) return;
        storing_ = provider_.id;
        refusal_.reset();
        refresh();
        if (inFile)
            model_.keepKeysInFile(draft, provider_.id);
        else
            model_.setKey(draft, provider_.id);
    }

    // Only once kept does the key leave the field, whichever row shows it.
    void stored(const QString& provider)
    {
        // The id must match this row's storing_, so a signal caused by another row's store is
        // ignored. The parked draft for that id is dropped too, so a row that switched providers
        // meanwhile does not bring the kept key back later.
        const auto id = provider.toStdString();
        if (storing_ != id) return;
        storing_.reset();
        drafts_.erase(id);
        if (id == provider_.id) {
            draft_->clear();
            replacing_ = false;
        }
        refresh();
    }

    void refused(const QString& provider, const QString& sentence, bool fileWouldHelp)
    {
        // Only the row that sent the key reacts. The refusal is shown only while the row still
        // shows that provider; otherwise it is dropped and the draft stays parked. When the file
        // button is offered, focus moves to it so the alternative is where the keyboard is.
        const auto id = provider.toStdString();
        if (storing_ != id) return;
        storing_.reset();
        if (id == provider_.id) refusal_ = Refusal{sentence, fileWouldHelp};
        refresh();
        if (toFile_->isVisible()) toFile_->setFocus();
    }

    static void open(const std::optional<Link>& link)
    {
        // A missing link does nothing; otherwise the URL opens in the desktop's default handler.
        if (link) QDesktopServices::openUrl(QUrl(qt(link->url)));
    }

    AppModel& model_;
    ProviderInfo provider_;
    // Set by Replace, cleared by a change of provider or once the key is stored.
    bool replacing_ = false;
    // The provider whose key is being stored from this row.
    std::optional<std::string> storing_;
    std::optional<Refusal> refusal_;
    // The keys pasted for services this row showed before, not yet stored.
    std::map<std::string, QString> drafts_;
    QLabel* label_;
    QWidget* saved_;
    QWidget* entry_;
    QLineEdit* draft_;
    QPushButton* save_;
    QLabel* status_;
    QPushButton* toFile_;
    LinkButton* signup_;
    QLabel* caption_;
    LinkButton* key_;
};

// A tab's page. A tab widget is as tall as its tallest page; a page that
// is not shown asks for no room, so the window takes the shown tab's height.
class Page : public QWidget
{
  public:
    using QWidget::QWidget;

    void setShown(bool shown)
    {
        // updateGeometry makes the enclosing layouts ask the changed size hints again.
        shown_ = shown;
        updateGeometry();
    }
    // A hidden page reports an invalid QSize, which PageArea::sizeHint turns into an empty hint.
    QSize sizeHint() const override { return shown_ ? QWidget::sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return shown_ ? QWidget::minimumSizeHint() : QSize(); }
    int heightForWidth(int width) const override { return shown_ ? QWidget::heightForWidth(width) : 0; }

  protected:
    // Lays the page out without making its content its minimum size, which
    // would hold the window's height even while the page is hidden.
    QVBoxLayout* column()
    {
        // Margins and spacing are shared by both panes; each pane calls this once, in its
        // constructor, before adding sections.
        auto* column = new QVBoxLayout(this);
        column->setSizeConstraint(QLayout::SetNoConstraint);
        column->setContentsMargins(16, 14, 16, 14);
        column->setSpacing(14);
        return column;
    }

  private:
    // Starts true, so each page sizes normally until SettingsView::fitTab marks the pages not
    // shown.
    bool shown_ = true;
};

// ---------------------------------------------------------------- services

// The cue layouts offered, by the names the settings store them under.
struct LayoutOption
{
    // The text shown in the layout picker.
    const char* label;
    // What Preferences::layout stores; it is also the item's data, which showLayout searches and
    // the picker's handler writes.
    const char* value;
    // Each item's tooltip, and the picker's own tooltip while that item is selected.
    const char* tip;
};
// The picker lists these in this order; lookups are by value, so the order carries no meaning
// beyond display.
constexpr LayoutOption layoutOptions[] = {
    {"Readable", "readable", "Two lines of up to 42 characters, timed to be read"},
    {"Classic", "classic", "One line of up to 48 characters, as earlier versions made"},
};

// Every widget is made once; a change of the model shows or hides rows,
// refills the pickers when their choices change and writes a text field only
// when its text differs from the model's, so the field being typed in is
// never written to and keeps its focus and cursor.
class ServicesPane : public Page
{
  public:
    // Builds the Transcription, Translation, Custom server and Output sections in order. Each row
    // helper records its widget where sync finds it again: fields_, toggles_, formats_, keyForms_
    // and forms_. Both settingsChanged and providersChanged rerun sync, since the choices depend
    // on the providers and the selections on the settings.
    ServicesPane(AppModel& model, QWidget* parent) : Page(parent), model_(model)
    {
        auto* column = this->column();

        auto transcription = section("Transcription", column, this);
        forms_.push_back(transcription.form);
        picker(transcription.form, transcriptionService_, "Service", "transcription", "Transcription service",
               "The service that turns the speech into text", &Preferences::transcribe_provider);
        transcriptionModel_ =
            textField(transcription.form, "Model", "transcription-model", {},
                      "Leave empty to use the service's usual model", &Preferences::transcribe_model);
        transcriptionModel_->setAccessibleName("Transcription model");
        picker(transcription.form, language_, "Spoken language", "language", "Spoken language",
               "The language spoken in the videos", &Preferences::language);
        // The key row comes last in its section, so the footer below the box follows it.
        transcriptionKey_ = keyRow(transcription.form);
        footer_ = secondary({}, 12, this);
        footer_->setObjectName("audio-footer");
        transcription.below->addWidget(footer_);

        auto translation = section("Translation", column, this);
        translationForm_ = translation.form;
        forms_.push_back(translation.form);
        picker(translation.form, translationService_, "Service", "translation", "Translation service", {},
               &Preferences::translate_provider);
        modelField_ =
            textField(translation.form, "Model", "model", {}, "Leave empty to use the service's usual model",
                      &Preferences::translate_model);
        modelField_->setAccessibleName("Translation model");
        // "English" is only a placeholder; the returned field is not kept, as sync reaches it
        // through fields_.
        textField(translation.form, "Translate into", "target", "English", {}, &Preferences::target_language);
        termsRow(translation.form);
        translationKey_ = keyRow(translation.form);
        // The fallback picker and its key row sit in the translation form, so they hide with its
        // other rows while translation is off.
        picker(translation.form, fallback_, "If that fails", "fallback", "Fallback translation service",
               "A second service to use when the first rejects your account or runs out of credit",
               &Preferences::fallback_provider);
        fallbackKey_ = keyRow(translation.form);

        auto custom = section("Custom server", column, this);
        custom_ = custom.widget;
        forms_.push_back(custom.form);
        // Only a placeholder example; sync shows this whole section only while some role is set to
        // "custom".
        textField(custom.form, "Address", "address", "http://localhost:8080/v1",
                  "The base address of an OpenAI-compatible server", &Preferences::custom_url);

        auto output = section("Output", column, this);
        forms_.push_back(output.form);
        layoutPicker(output.form);
        formatBoxes(output.form);
        toggle(output.form, "Put the language in file names", "language-in-name",
               "movie.de.srt instead of movie.srt, so players and media servers pick the right track",
               &Preferences::language_in_name);
        // These two add files only beside a translation.
        keepOriginal_ = toggle(output.form, "Also save subtitles in the spoken language", "keep-original",
                               "The transcript before translation, as movie.ja.srt. Needs translation.",
                               &Preferences::keep_original);
        bilingual_ = toggle(output.form, "Also save a bilingual file", "bilingual",
                            "The translation above the original in every cue, as movie.en-ja.srt. "
                            "Needs translation.",
                            &Preferences::bilingual);
        example_ = secondary({}, 12, this);
        example_->setObjectName("output-example");
        output.below->addWidget(example_);

        // The error line sits after the last section, above the stretch that keeps the sections at
        // the top.
        column->addWidget(new ErrorLine(model_, "error", this));
        column->addStretch();

        connect(&model_, &AppModel::settingsChanged, this, &ServicesPane::sync);
        connect(&model_, &AppModel::providersChanged, this, &ServicesPane::sync);
        sync();
    }

  private:
    // Saves on textEdited, which Qt emits for the user's typing but not for setText, so sync
    // writing the model's value into a field never commits it back. Every keystroke commits
    // through commit, and `value` picks the Preferences member the field edits.
    QLineEdit* textField(QFormLayout* form, const QString& label, const QString& name,
                         const QString& placeholder, const QString& tip, std::string Preferences::*value)
    {
        auto* field = new QLineEdit(this);
        field->setObjectName(name);
        field->setPlaceholderText(placeholder);
        field->setToolTip(tip);
        form->addRow(label, field);
        fields_.push_back({field, value});
        connect(field, &QLineEdit::textEdited, this, [this, value](const QString& text) {
            auto next = model_.settings();
            next.*value = text.toStdString();
            commit(next);
        });
        return field;
    }

    // A picker whose choice is saved at once.
    void picker(QFormLayout* form, Picker& shown, const QString& label, const QString& name,
                const QString& spoken, const QString& tip, std::string Preferences::*value)
    {
        // Saves on activated, which fires only on the user's choice and not on select's
        // setCurrentIndex, so refilling pickers in sync never saves. `shown` is captured by
        // reference; it is a member of this pane and lives as long as the connection.
        auto* box = shown.box();
        box->setObjectName(name);
        box->setAccessibleName(spoken);
        box->setToolTip(tip);
        form->addRow(label, box);
        connect(box, &QComboBox::activated, this,
                [this, &shown, value](int index) { choose(shown, index, value); });
    }

    // The term list is a file the user edits in an editor of their own: the
    // row opens it and tells what in it is skipped.
    void termsRow(QFormLayout* form)
    {
        // The button goes through the model's editTerms; problems come back through
        // termProblemsChanged, and SettingsView has the files read again when its window becomes
        // active.
        auto* row = new QWidget(this);
        row->setObjectName("terms");
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto* edit = new QPushButton("Edit terms…", row);
        edit->setObjectName("edit-terms");
        edit->setAccessibleName("Edit terms");
        edit->setToolTip("Opens terms.toml in your editor, with an example when it is new: names and terms "
                         "translated the same way through a whole film, one \"Source\" = \"Translation\" "
                         "per line");
        column->addWidget(edit, 0, Qt::AlignLeft);
        termProblems_ = coloured(wrapped({}, row), Theme::accentText);
        termProblems_->setObjectName("term-problems");
        termProblems_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(termProblems_);
        form->addRow("Terms", row);
        connect(edit, &QAbstractButton::clicked, &model_, &AppModel::editTerms);
        connect(&model_, &AppModel::termProblemsChanged, this, &ServicesPane::showTermProblems);
        showTermProblems();
    }

    void showTermProblems()
    {
        // An empty problem text hides the label so the row holds just the button.
        const auto text = termProblemsText(model_.termProblems());
        termProblems_->setText(qt(text));
        termProblems_->setVisible(!text.empty());
    }

    // Each item carries its stored value as data and its tip in the tooltip role; the handler
    // reads the data, so the shown labels can change without changing what is saved.
    void layoutPicker(QFormLayout* form)
    {
        layout_ = new QComboBox(this);
        layout_->setObjectName("layout");
        layout_->setAccessibleName("Subtitle layout");
        for (const auto& option : layoutOptions) {
            layout_->addItem(option.label, QString(option.value));
            layout_->setItemData(layout_->count() - 1, QString(option.tip), Qt::ToolTipRole);
        }
        form->addRow("Subtitle layout", layout_);
        connect(layout_, &QComboBox::activated, this, [this](int index) {
            auto next = model_.settings();
            next.layout = layout_->itemData(index).toString().toStdString();
            commit(next);
        });
    }

    // One box per format offered, on one row.
    void formatBoxes(QFormLayout* form)
    {
        // One checkbox per entry of subtitleFormats; a click runs withFormat on the current
        // formats and commits. The plain tip is kept in formats_ so showOutput can extend it.
        auto* row = new QWidget(this);
        row->setObjectName("formats");
        auto* boxes = new QHBoxLayout(row);
        boxes->setContentsMargins(0, 0, 0, 0);
        boxes->setSpacing(16);
        for (const auto& format : subtitleFormats) {
            const std::string name(format.name);
            auto* box = new QCheckBox(qt(std::string(format.label)), row);
            box->setObjectName(qt("format-" + name));
            box->setAccessibleName(qt("Save " + std::string(format.label) + " files"));
            boxes->addWidget(box);
            formats_.push_back({box, name, qt(std::string(format.tip))});
            connect(box, &QAbstractButton::clicked, this, [this, name](bool checked) {
                auto next = model_.settings();
                next.formats = withFormat(next.formats, name, checked);
                commit(next);
            });
        }
        boxes->addStretch();
        form->addRow("Formats", row);
    }

    // Added as a full-width row with no label item, so alignLabels skips it; recorded in toggles_
    // so sync can set it.
    QCheckBox* toggle(QFormLayout* form, const QString& text, const QString& name, const QString& tip,
                      bool Preferences::*value)
    {
        auto* box = new QCheckBox(text, this);
        box->setObjectName(name);
        box->setAccessibleName(text);
        box->setToolTip(tip);
        form->addRow(box);
        toggles_.push_back({box, value});
        connect(box, &QAbstractButton::clicked, this, [this, value](bool checked) {
            auto next = model_.settings();
            next.*value = checked;
            commit(next);
        });
        return box;
    }

    void showOutput(const Preferences& settings)
    {
        // The last chosen subtitle format's box is disabled and its tip says why, so the list
        // never reaches no subtitle format through this pane. Keep-original and bilingual are
        // disabled while settings do not translate, but keep their checked state. The example
        // below the box is rebuilt from the same settings.
        for (const auto& [box, name, tip] : formats_) {
            box->setChecked(std::ranges::find(settings.formats, name) != settings.formats.end());
            const bool last = isLastFormat(settings.formats, name);
            box->setEnabled(!last);
            box->setToolTip(last ? tip + ". At least one format is needed." : tip);
        }
        for (const auto& [box, value] : toggles_) box->setChecked(settings.*value);
        keepOriginal_->setEnabled(translates(settings));
        bilingual_->setEnabled(translates(settings));
        example_->setText(qt(outputExample(settings)));
    }

    // A layout the window does not offer leaves the picker blank.
    void showLayout(const std::string& layout)
    {
        // findData gives -1 for an unknown layout, which blanks the picker; the picker's tooltip
        // then follows the selected item's tip, and is empty while blank.
        layout_->setCurrentIndex(layout_->findData(qt(layout)));
        layout_->setToolTip(layout_->currentData(Qt::ToolTipRole).toString());
    }

    // keyForms_ remembers the form holding each key row, since showKeyRow hides a row through its
    // own form's setRowVisible.
    KeyRow* keyRow(QFormLayout* form)
    {
        auto* row = new KeyRow(model_, this);
        form->addRow(row->label(), row);
        keyForms_[row] = form;
        return row;
    }

    void choose(const Picker& picker, int index, std::string Preferences::*value)
    {
        // An index that maps to no choice saves nothing.
        const auto chosen = picker.valueAt(index);
        if (!chosen) return;
        auto next = model_.settings();
        next.*value = *chosen;
        commit(next);
    }

    void commit(const Preferences& next)
    {
        // rules::edited turns the user's edited copy into the settings to keep, given the current
        // ones. A result equal to the current settings sets and saves nothing, so an edit the
        // rules undo writes no file. Otherwise the model takes the settings before they are saved.
        const auto settings = rules::edited(model_.settings(), next);
        if (settings == model_.settings()) return;
        model_.setSettings(settings);
        model_.saveSettings();
    }

    void sync()
    {
        // Choices are always set before select, since select searches the current choices. Text
        // fields are written only where they differ from the model, so the field being typed in
        // keeps its cursor. alignLabels runs last, once every row exists.
        const auto& settings = model_.settings();
        const auto& providers = model_.providers();
        const auto transcription = model_.provider(settings.transcribe_provider);
        const auto translation = model_.provider(settings.translate_provider);

        transcriptionService_.setChoices(transcriptionChoices(providers, settings.transcribe_provider));
        transcriptionService_.select(settings.transcribe_provider);
        transcriptionModel_->setPlaceholderText(
            transcription ? qt(modelPlaceholder(transcription->transcribe_model)) : QString());
        language_.setChoices(languageChoices(languages_, settings.language));
        language_.select(settings.language);
        footer_->setText(qt(audioFooter(transcription)));

        translationService_.setChoices(translationChoices(providers));
        translationService_.select(settings.translate_provider);
        fallback_.setChoices(fallbackChoices(providers, settings.translate_provider));
        fallback_.select(settings.fallback_provider);
        modelField_->setPlaceholderText(translation ? qt(modelPlaceholder(translation->translate_model))
                                                    : QString());
        // Row 0 is the Service picker; every later row hides while translate_provider names no
        // known provider. Key rows in that form are then set again by showKeyRow, which keyRows
        // leaves empty in that case, so both agree.
        for (int row = 1; row < translationForm_->rowCount(); ++row)
            translationForm_->setRowVisible(row, translation.has_value());

        const auto keys = keyRows(settings, providers);
        showKeyRow(transcriptionKey_, keys.transcription);
        showKeyRow(translationKey_, keys.translation);
        showKeyRow(fallbackKey_, keys.fallback);

        custom_->setVisible(showsCustomServer(settings));
        showLayout(settings.layout);
        showOutput(settings);
        for (const auto& [field, value] : fields_)
            if (field->text() != qt(settings.*value)) field->setText(qt(settings.*value));
        alignLabels();
    }

    // One label column through all sections, as wide as the widest label,
    // hidden rows' included, so fields do not jump as rows come and go.
    void alignLabels()
    {
        // Gathers the label widget of every labelled row in every form, hidden rows too, and makes
        // the widest size hint every label's minimum width. Rows added without a label, such as
        // toggles and the folder list, have no label item and are skipped.
        std::vector<QWidget*> labels;
        for (auto* form : forms_)
            for (int row = 0; row < form->rowCount(); ++row)
                if (auto* label = form->itemAt(row, QFormLayout::LabelRole))
                    labels.push_back(label->widget());
        const auto widest =
            std::ranges::max(labels, {}, [](QWidget* label) { return label->sizeHint().width(); });
        for (auto* label : labels) label->setMinimumWidth(widest->sizeHint().width());
    }

    void showKeyRow(KeyRow* row, const std::optional<ProviderInfo>& provider)
    {
        // A hidden row is not given a provider, so it keeps its last provider and parked drafts
        // until it shows again.
        if (provider) row->setProvider(*provider);
        keyForms_.at(row)->setRowVisible(row, provider.has_value());
    }

    AppModel& model_;
    // Read once when the pane is built; languageChoices sorts a copy on each sync.
    const std::vector<Language> languages_ = Core::languages();
    // The pickers' boxes are made in member initialisers, with the pane as parent, before the
    // constructor adds them to forms. Only translation and fallback are divided, for their "Off"
    // and "Stop" first choices.
    Picker transcriptionService_{new QComboBox(this), false};
    QLineEdit* transcriptionModel_;
    Picker language_{new QComboBox(this), false};
    KeyRow* transcriptionKey_;
    QLabel* footer_;
    // Kept so sync can hide its rows after the picker.
    QFormLayout* translationForm_;
    Picker translationService_{new QComboBox(this), true};
    QLineEdit* modelField_;
    QLabel* termProblems_;
    KeyRow* translationKey_;
    Picker fallback_{new QComboBox(this), true};
    KeyRow* fallbackKey_;
    // The custom server section's outer widget, shown only when showsCustomServer is true.
    QWidget* custom_;
    QComboBox* layout_;
    struct FormatBox
    {
        QCheckBox* box;
        std::string name;
        QString tip;
    };
    std::vector<FormatBox> formats_;
    // Each output toggle with the Preferences member it shows and edits.
    std::vector<std::pair<QCheckBox*, bool Preferences::*>> toggles_;
    QCheckBox* keepOriginal_;
    QCheckBox* bilingual_;
    QLabel* example_;
    std::vector<std::pair<QLineEdit*, std::string Preferences::*>> fields_;
    // Each key row's form, read by showKeyRow with at, so every row must be made through keyRow.
    std::map<KeyRow*, QFormLayout*> keyForms_;
    std::vector<QFormLayout*> forms_;
};

// ---------------------------------------------------------------- folders

// One watched folder: its name, Remove, and how it is watched. Each edit
// saves the whole list with this folder changed; the core keeps the
// folder's history since its path is unchanged.
class FolderRow : public QWidget
{
  public:
    // The row keeps only the path; each edit finds its folder again in model_.folders() by that
    // path, so the row still edits the right entry when the list is reordered. The folder's file
    // name becomes the row's object name and the Remove button's spoken name. Remove erases every
    // entry with this path and writes the list back; FoldersPane::sync then deletes this row
    // later.
    FolderRow(AppModel& model, const WatchedFolder& folder, QWidget* parent)
        : QWidget(parent), model_(model), path_(folder.path)
    {
        const auto name = qt(fileName(folder.path));
        setObjectName("folder-" + name);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 2, 0, 2);
        column->setSpacing(8);
        auto* header = new QHBoxLayout();
        header->setSpacing(8);
        header->addWidget(symbolLabel(symbol("folder", Glyph::folder, Theme::muted), this));
        auto* title = new QLabel(name, this);
        title->setFont(Theme::system(13, QFont::Medium));
        title->setToolTip(qt(folder.path));
        header->addWidget(title, 1);
        auto* remove = new QPushButton("Remove", this);
        remove->setAccessibleName("Remove " + name);
        header->addWidget(remove);
        column->addLayout(header);
        existing_ = toggle("Include videos already in the folder", &WatchedFolder::include_existing);
        productCode_ = toggle("Only files named with a product code, like ABC-123", &WatchedFolder::jav_only);
        connect(remove, &QAbstractButton::clicked, this, [this] {
            auto folders = model_.folders();
            std::erase_if(folders, [this](const WatchedFolder& folder) { return folder.path == path_; });
            model_.setFolders(folders);
        });
    }

    // The key FoldersPane::sync uses to reuse this row for the same folder.
    const std::string& path() const { return path_; }

    void setFolder(const WatchedFolder& folder)
    {
        // setChecked does not emit clicked, so showing the model's flags never writes them back.
        existing_->setChecked(folder.include_existing);
        productCode_->setChecked(folder.jav_only);
    }

  private:
    QCheckBox* toggle(const QString& text, bool WatchedFolder::*value)
    {
        // Adds to the row's column through layout(), so it must run after the constructor made
        // that layout. A click sets the flag on each entry with this path and writes the whole
        // list back.
        auto* box = new QCheckBox(text, this);
        layout()->addWidget(box);
        connect(box, &QAbstractButton::clicked, this, [this, value](bool checked) {
            auto folders = model_.folders();
            for (auto& folder : folders)
                if (folder.path == path_) folder.*value = checked;
            model_.setFolders(folders);
        });
        return box;
    }

    AppModel& model_;
    std::string path_;
    QCheckBox* existing_;
    QCheckBox* productCode_;
};

// As tall as the folder rows up to a limit, then scrolling, so that a long
// list keeps the window on the screen. (A plain scroll area keeps the size
// its content had when first asked.)
class RowsArea : public QScrollArea
{
  public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        // Capped at 400 pixels; longer lists scroll. The hint is read from the rows widget each
        // time, and FoldersPane::sync calls updateGeometry so it is asked again as rows come and
        // go.
        constexpr int tallest = 400;
        const auto content = widget()->sizeHint();
        return {content.width(), std::min(content.height(), tallest)};
    }
};

// The list of watched folders with Add Folder, an error line, and a start-at-login section. Rows
// are kept per path across syncs; the login box reads the desktop, not the model.
class FoldersPane : public Page
{
  public:
    FoldersPane(AppModel& model, QWidget* parent) : Page(parent), model_(model)
    {
        setObjectName("folders-pane");
        auto* column = this->column();
        auto folders = section({}, column, this);
        // The "No folders yet" label and the scroll area alternate, as sync shows one or the
        // other.
        empty_ = secondary("No folders yet", 13, this);
        empty_->setObjectName("empty");
        folders.form->addRow(empty_);
        scroll_ = new RowsArea(this);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidgetResizable(true);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* rows = new QWidget(scroll_);
        list_ = new QVBoxLayout(rows);
        list_->setContentsMargins(0, 0, 0, 0);
        list_->setSpacing(12);
        scroll_->setWidget(rows);
        // Both backgrounds are left unfilled so the framed box's background shows behind the rows.
        scroll_->viewport()->setAutoFillBackground(false);
        rows->setAutoFillBackground(false);
        folders.form->addRow(scroll_);
        auto* add = new QPushButton("Add Folder…", this);
        auto* buttons = new QHBoxLayout();
        buttons->addWidget(add);
        buttons->addStretch();
        folders.form->addRow(buttons);
        folders.below->addWidget(secondary(
            "New videos in these folders get subtitles automatically while Orvanta is open.", 12, this));
        column->addWidget(new ErrorLine(model_, "folders-error", this));

        // Folders are watched only while the app runs, so starting with the
        // session belongs beside them.
        auto login = section({}, column, this);
        atLogin_ = new QCheckBox("Start Orvanta when I log in", this);
        atLogin_->setObjectName("start-at-login");
        atLogin_->setAccessibleName(atLogin_->text());
        atLogin_->setToolTip("Orvanta starts in the tray, so your folders are watched from the start");
        login.form->addRow(atLogin_);
        loginError_ = coloured(wrapped({}, this), Theme::accentText);
        loginError_->setObjectName("start-at-login-error");
        loginError_->hide();
        login.below->addWidget(loginError_);
        column->addStretch();
        connect(add, &QAbstractButton::clicked, this, &FoldersPane::choose);
        connect(&model_, &AppModel::foldersChanged, this, &FoldersPane::sync);
        connect(atLogin_, &QAbstractButton::clicked, this, &FoldersPane::setStartAtLogin);
        sync();
        // Checked from the desktop's state, not from the model's settings.
        atLogin_->setChecked(desktop::startsAtLogin());
    }

  protected:
    // The entry may have been removed by hand, or by the desktop's own
    // settings, while the window was closed.
    void showEvent(QShowEvent* event) override
    {
        // Reread each time the page shows, so the box matches the desktop's state again.
        atLogin_->setChecked(desktop::startsAtLogin());
        Page::showEvent(event);
    }

  private:
    void setStartAtLogin(bool start)
    {
        // On failure the error's text is shown under the box; on success it is cleared and hidden.
        // The box is then always reset from startsAtLogin, so after a failure it shows the real
        // state, not the click.
        const auto done = desktop::setStartAtLogin(start, QCoreApplication::applicationFilePath());
        loginError_->setText(done ? QString() : done.error());
        loginError_->setVisible(!done);
        atLogin_->setChecked(desktop::startsAtLogin());
    }

    // A folder keeps its row, and a toggle its focus, while it stays listed.
    void sync()
    {
        // Walks the folders in model order: a row with the same path is taken out of rows_ and
        // reused, any other is created. Removing and re-adding each row puts them in model order.
        // Rows left in rows_ are folders no longer listed. Example: rows A, B, C and folders B, D
        // give B reused and D new, in that order, while A and C are hidden and deleted later.
        const auto& folders = model_.folders();
        empty_->setVisible(folders.empty());
        scroll_->setVisible(!folders.empty());
        std::vector<FolderRow*> rows;
        for (const auto& folder : folders) {
            const auto kept = std::ranges::find(rows_, folder.path, &FolderRow::path);
            auto* row = kept != rows_.end() ? *kept : new FolderRow(model_, folder, this);
            if (kept != rows_.end()) rows_.erase(kept);
            row->setFolder(folder);
            list_->removeWidget(row);
            list_->addWidget(row);
            row->show();
            rows.push_back(row);
        }
        // Later, for the Remove button that asked for this may be the one
        // still emitting its click.
        for (auto* gone : rows_) {
            gone->hide();
            gone->deleteLater();
        }
        rows_ = std::move(rows);
        // Makes RowsArea's capped height hint be read again after rows changed.
        scroll_->updateGeometry();
    }

    // Qt's own dialog: the desktop's may not let several folders be chosen.
    void choose()
    {
        // The dialog deletes itself when closed, and open() returns at once without blocking.
        // Extended selection on its views lets several folders be picked; filesSelected passes
        // them to addFolders, which skips folders already watched.
        auto* dialog = new QFileDialog(this, "Add Folder");
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setLabelText(QFileDialog::Accept, "Watch");
        for (auto* view : dialog->findChildren<QAbstractItemView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        connect(dialog, &QFileDialog::filesSelected, this,
                [this](const QStringList& chosen) { addFolders(model_, chosen); });
        dialog->open();
    }

    AppModel& model_;
    QCheckBox* atLogin_;
    QLabel* loginError_;
    QLabel* empty_;
    RowsArea* scroll_;
    QVBoxLayout* list_;
    std::vector<FolderRow*> rows_;
};

// ---------------------------------------------------------------- the window

// A tab's page, scrolling once it is taller than the screen leaves room for:
// the Services tab with every section shown is taller than a laptop's 768
// pixels, and a window past the screen's edge hides what it holds.
class PageArea : public QScrollArea
{
  public:
    // `width` is the window's fixed width, at which the page is asked its height for wrapped text.
    PageArea(Page* page, int width, QWidget* parent) : QScrollArea(parent), page_(page), width_(width)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidget(page);
    }

    // The page's hint changes first, then this area asks the layouts to read its own hint again.
    void setShown(bool shown)
    {
        page_->setShown(shown);
        updateGeometry();
    }

    QSize sizeHint() const override
    {
        // A hidden page's invalid hint gives an empty hint, so the tab widget sizes to the shown
        // tab. The height is the larger of the page's hint and its height at the window's width,
        // capped at room. Example: a page needing 900 on a screen with 768 available gets 648 and
        // scrolls.
        const auto content = page_->sizeHint();
        if (!content.isValid()) return {};
        const int height = std::max(content.height(), page_->heightForWidth(width_));
        return {content.width(), std::min(height, room())};
    }
    // The minimum equals the hint, so no layout squeezes the area below its capped height.
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The height is the page's own at the window's width, or the room left.
    bool hasHeightForWidth() const override { return false; }

  protected:
    // A section shown or hidden changes the page's size, which a scroll area
    // keeps to itself: the window is told, so it grows or shrinks.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // QScrollArea watches the widget it holds, so the page's layout requests pass through here
        // before the base class handles them.
        if (watched == page_ && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

  private:
    // The screen's height less the window's frame, its tab bar and a panel.
    int room() const
    {
        // With no screen yet the height is not capped.
        constexpr int aroundThePage = 120;
        const auto* shownOn = screen();
        return shownOn ? shownOn->availableGeometry().height() - aroundThePage : QWIDGETSIZE_MAX;
    }

    Page* page_;
    int width_; // the window's, which the page's wrapped lines fill
};

// The top-level settings window: two tabs of fixed width, each page in a PageArea, with the shown
// tab kept in step with the model's settingsTab both ways. It is deleted when closed, and sooner
// if the model is destroyed.
class SettingsView : public QWidget
{
  public:
    // The window has no parent and is deleted on close. The same width fixes the tab widget and is
    // passed to each PageArea, whose wrapped text is measured at it. Tab index 0 is Services and 1
    // Watch Folders, the mapping showTab and the currentChanged handler share.
    explicit SettingsView(AppModel& model) : QWidget(nullptr, Qt::Window), model_(model)
    {
        setWindowTitle("Orvanta Settings");
        setAttribute(Qt::WA_DeleteOnClose);
        // Closed as a dialog is: Esc, or the desktop's close key (Ctrl+W).
        for (const auto& key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)})
            connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 8, 0, 0);
        // The window takes its content's height, so it grows and shrinks
        // with the sections shown.
        column->setSizeConstraint(QLayout::SetFixedSize);
        tabs_ = new QTabWidget(this);
        tabs_->setDocumentMode(true);
        constexpr int width = 520;
        tabs_->setFixedWidth(width);
        tabs_->addTab(new PageArea(new ServicesPane(model_, tabs_), width, tabs_),
                      symbol("dialog-password", Glyph::key, Theme::text), "Services");
        tabs_->addTab(new PageArea(new FoldersPane(model_, tabs_), width, tabs_),
                      symbol("view-visible", Glyph::eye, Theme::text), "Watch Folders");
        column->addWidget(tabs_);
        showTab();
        connect(&model_, &AppModel::settingsTabChanged, this, &SettingsView::showTab);
        connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
            // The shown tab is refitted first, so the window resizes to it, then the choice is
            // written to the model.
            fitTab();
            model_.setSettingsTab(index == 0 ? SettingsTab::services : SettingsTab::folders);
        });
        // The window reads the model until it closes; it cannot outlive it.
        connect(&model_, &QObject::destroyed, this, [this] { delete this; });
    }

    // showSettings compares this with its model to tell whether the open window belongs to it.
    const AppModel& model() const { return model_; }

  protected:
    // Term files are edited in another program: coming back here reads them again.
    void changeEvent(QEvent* event) override
    {
        // ActivationChange comes both on gaining and losing activation; isActiveWindow keeps only
        // the gain.
        if (event->type() == QEvent::ActivationChange && isActiveWindow()) model_.readTermFiles();
        QWidget::changeEvent(event);
    }

  private:
    void showTab()
    {
        // Any tab other than services maps to index 1.
        tabs_->setCurrentIndex(model_.settingsTab() == SettingsTab::services ? 0 : 1);
        fitTab();
    }

    void fitTab()
    {
        // Only the current page reports its size, so the fixed-size window takes that tab's
        // height.
        for (int i = 0; i < tabs_->count(); ++i)
            static_cast<PageArea*>(tabs_->widget(i))->setShown(i == tabs_->currentIndex());
    }

    AppModel& model_;
    QTabWidget* tabs_;
};

} // namespace

// At most one window at a time: the QPointer clears itself when the window is deleted on close,
// and the next call makes a new one. A window built for another model is deleted and replaced. A
// window not yet visible is sized and placed first; a visible one stays put. A non-empty `keyFor`
// names a provider whose key row, found by its "key-<id>" name, gets focus in its first line edit
// when that field is visible in the window, so a hidden row or a "Saved" key gets none. Returns
// the window.
QWidget* showSettings(AppModel& model, const std::string& keyFor, const QWidget* over)
{
    static QPointer<SettingsView> open;
    if (open && &open->model() != &model) delete open;
    if (!open) open = new SettingsView(model);
    // A window already open stays where the user put it.
    if (!open->isVisible()) {
        // `over` counts only while shown and not minimised; otherwise the window is centred in the
        // primary screen's free area.
        const bool shown = over && over->isVisible() && !over->isMinimized();
        const auto* screen = shown ? over->screen() : QGuiApplication::primaryScreen();
        const auto room = screen->availableGeometry();
        // adjustSize runs first so the window's size reflects the tab shown before it is placed.
        open->adjustSize();
        // The frame the window manager adds is not known before the window
        // shows: the main window's stands in for it.
        const auto frame = shown ? over->frameGeometry().size() - over->size() : QSize();
        // The size plus the borrowed frame is centred on the main window's frame, then kept inside
        // the screen's free area.
        open->move(placedOver(open->size() + frame, shown ? over->frameGeometry() : room, room));
    }
    open->show();
    open->raise();
    open->activateWindow();
    // Each key row is named for its provider; a saved key shows no field.
    if (const auto* row = keyFor.empty() ? nullptr : open->findChild<QWidget*>(qt("key-" + keyFor)))
        if (auto* field = row->findChild<QLineEdit*>(); field && field->isVisibleTo(open)) field->setFocus();
    return open;
}

} // namespace orvanta
