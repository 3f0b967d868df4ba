// The settings window driven as a user drives it, over a real core in a
// private home: what each edit leaves in config.toml and credentials.toml,
// what the window shows after it, and pictures of its main states.

#include "app_model.hpp"
#include "app_test_main.hpp"
#include "settings_window.hpp"
#include "stand_ins.hpp"
#include "theme.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <toml++/toml.h>

#include <filesystem>

using namespace orvanta;
using namespace orvanta::settings;
namespace fs = std::filesystem;

namespace {

// Options for a core that neither runs jobs nor watches folders; most cases use it.
CoreOptions idle()
{
    return {.run_jobs = false, .watch_folders = false};
}

// A ProviderInfo holding only an id and a name, with every other field at its default.
ProviderInfo provider(std::string id, std::string name)
{
    return {.id = std::move(id), .name = std::move(name)};
}

// The settings as the core reads them back from config.toml.
Preferences savedSettings()
{
    // A listener that ignores every event, needed only because Core::create takes one.
    struct Quiet final : CoreListener
    {
        void job_changed(const JobInfo&) override {}
        void job_removed(std::uint64_t) override {}
        void finished(const Subtitle&) override {}
        void library_changed() override {}
    };
    // A fresh core reads config.toml from ORVANTA_HOME. What it returns is therefore what the file
    // holds, not what the window's model keeps in memory.
    auto core = Core::create(std::nullopt, std::make_shared<Quiet>(), idle());
    auto settings = core->settings();
    // When the core reports no settings, default Preferences are returned.
    return settings ? *settings : Preferences{};
}

QStringList labelsOf(QComboBox* box)
{
    QStringList labels;
    for (int i = 0; i < box->count(); ++i)
        if (!box->itemText(i).isEmpty()) labels << box->itemText(i);
    return labels;
}

// Opens the picker's list and chooses the entry from it with the keyboard.
void pick(QComboBox* box, const QString& label)
{
    // findText matches the exact label; a missing label fails the test before the popup opens.
    const int index = box->findText(label);
    QVERIFY2(index >= 0, qPrintable("no choice " + label));
    box->showPopup();
    auto* list = box->view();
    // The popup is shown asynchronously, so the test waits for it both here and after Return.
    QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), 5000);
    list->setCurrentIndex(list->model()->index(index, 0));
    // Return on the list's current entry chooses it and closes the popup, as a keyboard user
    // would.
    QTest::keyClick(list, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!list->isVisible(), 5000);
    QCOMPARE(box->currentText(), label);
}

// A check box as wide as its row takes clicks on its box and text only.
void tick(QCheckBox* box)
{
    // The click lands at (h/2, h/2) from the box's left edge. For a 24-pixel-high box that is (12,
    // 12), inside the indicator.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
}

// Inside a scroll area that has more than it shows.
bool scrolled(QWidget* widget)
{
    // Walks up the parents; the first scroll area found decides, and the widget counts as scrolled
    // while that area's vertical bar shows.
    for (auto* above = widget->parentWidget(); above; above = above->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(above)) return area->verticalScrollBar()->isVisible();
    return false;
}

// Every widget showing text on screen, for a key that must show nowhere
// (a password field shows none of its own).
bool showsText(QWidget* window, const QString& text)
{
    // Password fields are skipped, because their text is never drawn as typed.
    for (auto* field : window->findChildren<QLineEdit*>())
        if (field->echoMode() != QLineEdit::Password && field->text().contains(text)) return true;
    for (auto* label : window->findChildren<QLabel*>())
        if (label->text().contains(text)) return true;
    return false;
}

} // namespace

// init gives every case a fresh home under a temporary directory. cleanup tears down the window,
// the model, the ORVANTA_HOME guard and the directory, in that order.
class SettingsWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempDir> home_;
    // Points ORVANTA_HOME at home_/orvanta for the length of one case.
    std::unique_ptr<test::ScopedEnv> orvantaHome_;
    std::unique_ptr<AppModel> model_;
    // A QPointer becomes null if the window is destroyed elsewhere, so the delete in cleanup is
    // then a no-op.
    QPointer<QWidget> window_;

    // The config directory the core uses under ORVANTA_HOME, where config.toml and
    // credentials.toml are checked.
    fs::path config() const { return home_->path() / "orvanta" / "config"; }

    void open(CoreOptions options = idle())
    {
        // The model is rebuilt each time, so it reads whatever config the case has already left on
        // disk.
        model_ = std::make_unique<AppModel>(std::nullopt, options);
        window_ = showSettings(*model_);
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }

    // Sets what the config file holds before the window opens.
    void start(Preferences settings, CoreOptions options = idle())
    {
        {
            // A separate model in its own scope writes the settings and is destroyed before
            // open(). The window's model then starts from config.toml rather than from memory.
            AppModel model(std::nullopt, idle());
            model.setSettings(settings);
            model.saveSettings();
            QVERIFY(!model.lastError());
        }
        open(options);
    }

    Preferences defaults() const
    {
        auto settings = Core::default_preferences();
        // Translation is "none", so translation-only rows start hidden and each case turns on what
        // it needs.
        settings.translate_provider = "none";
        return settings;
    }

    template <class T = QWidget>
    T* find(const QString& name) const
    {
        // findChild searches recursively by object name.
        auto* widget = window_->findChild<T*>(name);
        // A missing name logs a warning and yields nullptr rather than failing at once.
        if (!widget) qWarning("no widget named %s", qPrintable(name));
        return widget;
    }

    // Shown in the window, not only not hidden itself.
    bool visible(QWidget* widget) const { return widget && widget->isVisibleTo(window_); }

    // Takes a key row's object name, such as "key-xai", and returns the first line edit inside it.
    QLineEdit* keyField(const QString& provider) const { return find(provider)->findChild<QLineEdit*>(); }
    QAbstractButton* saveButton(const QString& provider) const { return button(provider, "Save"); }
    // Returns the first button under the widget named `in` whose text matches exactly, or nullptr.
    QAbstractButton* button(const QString& in, const QString& text) const
    {
        for (auto* button : find(in)->findChildren<QAbstractButton*>())
            if (button->text() == text) return button;
        return nullptr;
    }
    QLabel* savedLabel(const QString& provider) const
    {
        // The "Saved" label is found by its text; visible() on the result tells whether the row is
        // in its saved state.
        for (auto* label : find(provider)->findChildren<QLabel*>())
            if (label->text() == "Saved") return label;
        return nullptr;
    }

  private slots:
    void initTestCase()
    {
        Theme::registerFonts();
        Theme::applyDarkLook(*qApp);
    }

    // Runs before every case, so no file one case writes reaches another.
    void init()
    {
        home_ = std::make_unique<test::TempDir>();
        orvantaHome_ = std::make_unique<test::ScopedEnv>("ORVANTA_HOME", (home_->path() / "orvanta").c_str());
    }

    void cleanup()
    {
        // The window, built from *model_, is deleted before the model.
        delete window_;
        model_.reset();
        orvantaHome_.reset();
        home_.reset();
    }

    void choicesAndTexts()
    {
        // The choice, text and placement functions are checked here on their own, over the real
        // catalogue, with no window open.
        AppModel model(std::nullopt, idle());
        const auto& catalogue = model.providers();
        const auto offers = [](const std::vector<Choice>& choices, const Choice& choice) {
            return std::ranges::find(choices, choice) != choices.end();
        };
        const auto translations = translationChoices(catalogue);
        QCOMPARE(translations.front(), (Choice{"Off", "none"}));
        QVERIFY(offers(translations, {"xAI", "xai"}));
        QVERIFY(!offers(translations, {"ElevenLabs", "elevenlabs"}));
        // With "xai" as the translation service, the fallback list starts with "Stop", whose
        // stored id is empty, and leaves "xai" out.
        const auto fallbacks = fallbackChoices(catalogue, "xai");
        QCOMPARE(fallbacks.front(), (Choice{"Stop", ""}));
        QVERIFY(!offers(fallbacks, {"Use xAI", "xai"}));
        QVERIFY(offers(fallbacks, {"Use OpenAI", "openai"}));

        // Every transcribing service, and a setting none of them is, as written.
        const auto transcribers = transcriptionChoices(catalogue, "elevenlabs");
        for (const Choice& offered : {Choice{"ElevenLabs", "elevenlabs"}, Choice{"OpenAI", "openai"},
                                      Choice{"Custom (OpenAI-compatible)", "custom"}})
            QVERIFY(offers(transcribers, offered));
        QVERIFY(!offers(transcribers, {"DeepSeek", "deepseek"}));
        // The transcription list does not depend on the current value while that value is in it:
        // "xai" and "elevenlabs" give the same list.
        QCOMPARE(transcriptionChoices(catalogue, "xai"), transcribers);
        for (const char* unknown : {"whisper-box", "deepseek"}) {
            const auto choices = transcriptionChoices(catalogue, unknown);
            // A current value the list lacks adds exactly one entry, at the end, labelled and
            // stored as written.
            QCOMPARE(choices.size(), transcribers.size() + 1);
            QCOMPARE(choices.back(), (Choice{unknown, unknown}));
        }

        // Languages by name in alphabetical order, storing codes; any other
        // value is kept as written.
        const auto languages = languageChoices(Core::languages(), "ja");
        // With the known code "ja", the list holds one entry per language and no extra one.
        QCOMPARE(languages.size(), Core::languages().size());
        QVERIFY(offers(languages, {"Japanese", "ja"}));
        QVERIFY(offers(languages, {"Chinese", "zh"}));
        QVERIFY(std::ranges::is_sorted(languages, {}, &Choice::label));
        // A value that is no known code, whether a three-letter code, a language's name or
        // nonsense, is appended as written.
        for (const char* written : {"jpn", "Japanese", "xx"})
            QCOMPARE(languageChoices(Core::languages(), written).back(), (Choice{written, written}));

        // A service's default model becomes the placeholder; where there is none, the placeholder
        // reads "Required".
        QCOMPARE(modelPlaceholder(model.provider("openai")->translate_model), "gpt-5-mini");
        QCOMPARE(modelPlaceholder(model.provider("openai")->transcribe_model), "whisper-1");
        QCOMPARE(modelPlaceholder(model.provider("openrouter")->translate_model), "Required");
        QCOMPARE(modelPlaceholder(model.provider("custom")->transcribe_model), "Required");
        // With no provider, the footer names the service in general terms.
        QCOMPARE(audioFooter(std::nullopt),
                 "Audio is extracted on this computer and sent to the service, using your own account.");
        QCOMPARE(audioFooter(model.provider("elevenlabs")),
                 "Audio is extracted on this computer and sent to ElevenLabs, using your own account.");

        // The custom server section shows when any of transcription, translation or fallback is
        // "custom".
        const std::pair<Preferences, bool> custom[] = {
            {{.transcribe_provider = "elevenlabs", .translate_provider = "xai"}, false},
            {{.transcribe_provider = "custom", .translate_provider = "xai"}, true},
            {{.translate_provider = "custom"}, true},
            {{.translate_provider = "xai", .fallback_provider = "custom"}, true},
        };
        for (const auto& [settings, shows] : custom) QCOMPARE(showsCustomServer(settings), shows);

        // Which key rows show, by transcription, translation and fallback.
        struct KeyCase
        {
            Preferences settings;
            const char* transcription;
            const char* translation;
            const char* fallback;
        };
        // Cases traced: translation "none" hides the translation and fallback rows. A translation
        // or fallback service equal to one already keyed adds no second row. An unknown
        // transcription id shows none, and "ollama" shows none because it needs no key.
        const KeyCase keys[] = {
            {{.transcribe_provider = "elevenlabs",
              .translate_provider = "none",
              .fallback_provider = "openai"},
             "elevenlabs",
             nullptr,
             nullptr},
            {{.transcribe_provider = "elevenlabs",
              .translate_provider = "xai",
              .fallback_provider = "openai"},
             "elevenlabs",
             "xai",
             "openai"},
            {{.transcribe_provider = "xai", .translate_provider = "xai", .fallback_provider = "xai"},
             "xai",
             nullptr,
             nullptr},
            {{.transcribe_provider = "openai", .translate_provider = "xai", .fallback_provider = "openai"},
             "openai",
             "xai",
             nullptr},
            // Ollama needs no key; custom takes an optional one.
            {{.transcribe_provider = "nowhere",
              .translate_provider = "ollama",
              .fallback_provider = "custom"},
             nullptr,
             nullptr,
             "custom"},
        };
        // An absent row maps to an empty id, so a nullptr expectation compares as "".
        const auto id = [](const std::optional<ProviderInfo>& row) { return row ? row->id : std::string(); };
        for (const auto& [settings, transcription, translation, fallback] : keys) {
            const auto rows = keyRows(settings, catalogue);
            QCOMPARE(id(rows.transcription), std::string(transcription ? transcription : ""));
            QCOMPARE(id(rows.translation), std::string(translation ? translation : ""));
            QCOMPARE(id(rows.fallback), std::string(fallback ? fallback : ""));
        }

        auto keyed = *model.provider("xai");
        // A service without a stored key starts in entry. has_key turns that into saved, unless
        // the second argument asks for the entry again, as a replace does.
        QCOMPARE(keyState(keyed, false), KeyState::entry);
        keyed.has_key = true;
        QCOMPARE(keyState(keyed, false), KeyState::saved);
        QCOMPARE(keyState(keyed, true), KeyState::entry);
        // "ollama" takes no key at all, while "custom" always shows an entry, labelled optional.
        QCOMPARE(keyState(*model.provider("ollama"), false), KeyState::none);
        QCOMPARE(keyState(*model.provider("custom"), false), KeyState::entry);
        QCOMPARE(keyLabel(*model.provider("xai")), "xAI API key");
        QCOMPARE(keyLabel(*model.provider("custom")), "API key (optional)");

        // Blank means whitespace only, including the no-break and ideographic spaces, so nothing
        // but spaces can be saved.
        for (const char* blank : {"", "   ", "\t\r\n", "\u00a0\u3000"}) QVERIFY2(!canSaveKey(blank), blank);
        // Spaces around a key do not block saving.
        QVERIFY(canSaveKey("  sk-1  "));

        // A service with both a sign-up page and a key page gets two links; one with only a key
        // page has nullopt in place of the first.
        QCOMPARE(keyLinks(*model.provider("elevenlabs")),
                 (KeyLinks{Link{"New to ElevenLabs? Create an account", "https://elevenlabs.io/app/sign-up"},
                           Link{"Already have an account? Find your key",
                                "https://elevenlabs.io/app/settings/api-keys"}}));
        QCOMPARE(keyLinks(*model.provider("xai")),
                 (KeyLinks{std::nullopt, Link{"Get a key from xAI", "https://console.x.ai"}}));
        auto odd = provider("odd", "Odd");
        for (const char* bad :
             {"not an address", "ftp://example.com/key", "https://", "mailto:me@example.com"}) {
            odd.signup_url = odd.key_url = bad;
            QCOMPARE(keyLinks(odd), KeyLinks{});
        }

        // Centred over the main window, and moved back onto the screen (a
        // panel along its top) as little as needed.
        const QRect room(0, 32, 1920, 1048);
        // Traced: centring 520 over x 100..900 gives x 240. Over (0,0,300,300) the centre is
        // (-110,-150), clamped to (0,32). Over (1700,900,200,150) it is (1540,675), pulled back to
        // (1920-520, 32+1048-600) = (1400,480). A window larger than the room goes to the room's
        // top-left corner.
        const std::tuple<QSize, QRect, QPoint> places[] = {
            {{520, 600}, {100, 100, 800, 600}, {240, 100}},
            {{520, 600}, {0, 0, 300, 300}, {0, 32}},
            {{520, 600}, {1700, 900, 200, 150}, {1400, 480}},
            {{2000, 1200}, {100, 100, 800, 600}, {0, 32}},
        };
        for (const auto& [size, over, want] : places) QCOMPARE(placedOver(size, over, room), want);

        const std::vector<WatchedFolder> listed{{.path = "/v/a", .include_existing = true}};
        // The new list holds "/v/a" already and "/v/b" twice; only "/v/b" and "/v/c" are added,
        // once each and in the order given.
        const auto grown = withFolders(listed, {"/v/a", "/v/b", "/v/c", "/v/b"});
        QCOMPARE(grown.size(), std::size_t(3));
        QCOMPARE(grown[0], listed[0]);
        // New folders take WatchedFolder defaults, while the entry already listed keeps
        // include_existing.
        QCOMPARE(grown[1], (WatchedFolder{.path = "/v/b"}));
        QCOMPARE(grown[2], (WatchedFolder{.path = "/v/c"}));
    }

    void oneWindowOnTheModelsTab()
    {
        open();
        QCOMPARE(window_->windowTitle(), "Orvanta Settings");
        // A second showSettings call returns the window already open instead of making another.
        QCOMPARE(showSettings(*model_), window_.data());
        auto* tabs = window_->findChild<QTabWidget*>();
        QCOMPARE(tabs->width(), 520);
        QCOMPARE(tabs->tabText(0), "Services");
        QCOMPARE(tabs->tabText(1), "Watch Folders");
        // The tab follows the model's setting one way, and a click on the tab bar writes back to
        // the model the other way.
        model_->setSettingsTab(SettingsTab::folders);
        QCOMPARE(tabs->currentIndex(), 1);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(0).center());
        QCOMPARE(model_->settingsTab(), SettingsTab::services);
    }

    // Typing keeps the field's focus and saves each keystroke; a new
    // translation service empties the model field and saves that too.
    void choosingATranslationServiceClearsTheModel()
    {
        auto settings = defaults();
        settings.translate_provider = "openai";
        settings.translate_model = "gpt-old";
        // The file starts with an openai translation model, so the test can see it cleared later.
        start(settings);
        auto* service = find<QComboBox>("translation");
        auto* model = find<QLineEdit>("model");
        QCOMPARE(model->text(), "gpt-old");
        QCOMPARE(model->placeholderText(), "gpt-5-mini");

        model->clear();
        model->setFocus();
        QTest::keyClicks(model, "gpt-new");
        QCOMPARE(model->text(), "gpt-new");
        // Typed mid-word: a field written back would send the cursor to its end.
        model->setCursorPosition(3);
        QTest::keyClicks(model, "-5");
        QCOMPARE(model->text(), "gpt-5-new");
        QVERIFY(model->hasFocus());
        // savedSettings reads the file, so this proves each keystroke was written to disk, not
        // only to the model.
        QCOMPARE(savedSettings().translate_model, "gpt-5-new");

        // OpenRouter has no default model, so the emptied field shows "Required".
        pick(service, "OpenRouter");
        QCOMPARE(model->text(), "");
        QCOMPARE(model->placeholderText(), "Required");
        const auto saved = savedSettings();
        QCOMPARE(saved.translate_provider, "openrouter");
        QCOMPARE(saved.translate_model, "");

        // This click lands on the box's centre, not through tick().
        QTest::mouseClick(find<QCheckBox>("keep-original"), Qt::LeftButton);
        QVERIFY(savedSettings().keep_original);

        // Off leaves the service picker alone in its section.
        pick(service, "Off");
        QCOMPARE(savedSettings().translate_provider, "none");
        // visible() also fails for widgets whose parent section is hidden, so this checks the
        // section, not only the fields.
        QVERIFY(!visible(model));
        QVERIFY(!visible(find("fallback")));
        QVERIFY(!visible(find("target")));
    }

    // Ticking appends a format and unticking removes it, the others keeping
    // their order, names this release does not know included; the last
    // format known cannot be unticked.
    void formatsTickedInOrderAndNeverNone()
    {
        // With defaults only SRT is ticked. It is the one format that makes a file, so it cannot
        // be unticked and is greyed.
        start(defaults());
        auto* srt = find<QCheckBox>("format-srt");
        auto* vtt = find<QCheckBox>("format-vtt");
        auto* ass = find<QCheckBox>("format-ass");
        for (auto* box : {srt, vtt, ass}) {
            QVERIFY(visible(box));
            QVERIFY(box->focusPolicy() & Qt::TabFocus);
        }
        QCOMPARE(srt->accessibleName(), "Save SRT files");
        QVERIFY(srt->isChecked() && !vtt->isChecked() && !ass->isChecked());
        QVERIFY(!srt->isEnabled());

        // As a hand-edited config.toml may have it.
        auto settings = model_->settings();
        // "sub" makes no file, so SRT stays the last real format and stays greyed.
        settings.formats = {"sub", "srt"};
        model_->setSettings(settings);
        QVERIFY(!srt->isEnabled()); // "sub" makes no file

        using Formats = std::vector<std::string>;
        const auto formats = [&] { return model_->settings().formats; };
        // A tick appends to the end of the stored list, after the unknown "sub" as well.
        tick(ass);
        QCOMPARE(formats(), (Formats{"sub", "srt", "ass"}));
        QVERIFY(srt->isEnabled());
        vtt->setFocus();
        // Space on a focused box toggles it like a click.
        QTest::keyClick(vtt, Qt::Key_Space);
        QCOMPARE(formats(), (Formats{"sub", "srt", "ass", "vtt"}));
        // Unticking SRT removes it and keeps the others in order. Two real formats remain, so SRT
        // was free to go.
        tick(srt);
        QCOMPARE(formats(), (Formats{"sub", "ass", "vtt"}));
        QCOMPARE(find<QLabel>("output-example")->text(), "movie.mkv gets movie.ass and movie.vtt.");
        QTest::keyClick(vtt, Qt::Key_Space);
        QCOMPARE(formats(), (Formats{"sub", "ass"}));
        // After this, "ass" is the only real format left, so it greys. The tick that follows
        // leaves the list unchanged.
        QVERIFY(!ass->isEnabled());
        tick(ass);
        QCOMPARE(formats(), (Formats{"sub", "ass"}));
        QVERIFY(ass->isChecked());
        QVERIFY(!model_->lastError());

        // Settings changed elsewhere show in the boxes.
        settings.formats = {"vtt"};
        // Settings set elsewhere rebuild the boxes. With only "vtt", that box is the one greyed.
        model_->setSettings(settings);
        QVERIFY(!srt->isChecked() && vtt->isChecked() && !ass->isChecked());
        QVERIFY(srt->isEnabled() && !vtt->isEnabled() && ass->isEnabled());
    }

    // The copy in the spoken language and the bilingual file need a
    // translation: without one their boxes are greyed, keeping their state.
    void namesAndBilingualFollowTranslation()
    {
        // Bilingual is set before translation is turned on, to show a greyed box keeping its
        // ticked state.
        start(defaults());
        auto settings = model_->settings();
        settings.bilingual = true;
        model_->setSettings(settings);
        auto* inName = find<QCheckBox>("language-in-name");
        auto* keep = find<QCheckBox>("keep-original");
        auto* bilingual = find<QCheckBox>("bilingual");
        auto* example = find<QLabel>("output-example");
        for (auto* box : {inName, keep, bilingual}) {
            QVERIFY(visible(box));
            QVERIFY(!box->accessibleName().isEmpty());
            QVERIFY(!box->toolTip().isEmpty());
        }
        QVERIFY(inName->isEnabled());
        QVERIFY(!keep->isEnabled());
        QVERIFY(!bilingual->isEnabled());
        QVERIFY(bilingual->isChecked());
        QCOMPARE(example->text(), "movie.mkv gets movie.srt.");

        inName->setFocus();
        QTest::keyClick(inName, Qt::Key_Space);
        QVERIFY(model_->settings().language_in_name);
        // Naming files by language adds the spoken language's code, "ja" with these settings.
        QCOMPARE(example->text(), "movie.mkv gets movie.ja.srt.");

        pick(find<QComboBox>("translation"), "xAI");
        QVERIFY(keep->isEnabled());
        QVERIFY(bilingual->isEnabled());
        // Translation adds the target code and a bilingual file named target-spoken: movie.en.srt
        // and movie.en-ja.srt.
        QCOMPARE(example->text(), "movie.mkv gets movie.en.srt and movie.en-ja.srt.");
        tick(bilingual);
        QVERIFY(!model_->settings().bilingual);
        QCOMPARE(example->text(), "movie.mkv gets movie.en.srt.");
        // The example follows the languages as they are typed.
        auto* target = find<QLineEdit>("target");
        // "German" typed over the selection becomes the code "de" in the example, and focus stays
        // in the field.
        target->setFocus();
        target->selectAll();
        QTest::keyClicks(target, "German");
        QCOMPARE(example->text(), "movie.mkv gets movie.de.srt.");
        QVERIFY(target->hasFocus());
    }

    // The picker shows the layout config.toml holds, saves a choice at once
    // and follows the model when the settings change elsewhere.
    void layoutChosenIsSavedAtOnce()
    {
        // Starts from "classic" so the picker's first state comes from the file, not from its
        // first entry.
        auto settings = defaults();
        settings.layout = "classic";
        start(settings);
        auto* layout = find<QComboBox>("layout");
        QVERIFY(visible(layout));
        QCOMPARE(labelsOf(layout), (QStringList{"Readable", "Classic"}));
        QCOMPARE(layout->currentText(), "Classic");
        QCOMPARE(layout->accessibleName(), "Subtitle layout");
        QVERIFY(layout->focusPolicy() & Qt::TabFocus);
        // Each entry carries its own tooltip, and the picker's own tooltip follows the current
        // choice.
        QCOMPARE(layout->itemData(0, Qt::ToolTipRole).toString(),
                 "Two lines of up to 42 characters, timed to be read");
        QCOMPARE(layout->toolTip(), "One line of up to 48 characters, as earlier versions made");

        pick(layout, "Readable");
        // savedSettings reads the file, so a choice is on disk as soon as the popup closes.
        QCOMPARE(savedSettings().layout, "readable");
        QCOMPARE(layout->toolTip(), "Two lines of up to 42 characters, timed to be read");
        pick(layout, "Classic");
        QCOMPARE(savedSettings().layout, "classic");
        QVERIFY(!model_->lastError());

        auto changed = model_->settings();
        changed.layout = "readable";
        // A change made on the model alone moves the picker.
        model_->setSettings(changed);
        QCOMPARE(layout->currentText(), "Readable");
    }

    void fallbackPickerLeavesOutTheChosenService()
    {
        start(defaults());
        pick(find<QComboBox>("translation"), "xAI");
        auto* fallback = find<QComboBox>("fallback");
        QVERIFY(visible(fallback));
        QVERIFY(!labelsOf(fallback).contains("Use xAI"));
        QCOMPARE(labelsOf(fallback).front(), "Stop");
        // Picking xAI for translation brings up its key row.
        QVERIFY(visible(find("key-xai")));

        pick(fallback, "Use OpenAI");
        QCOMPARE(savedSettings().fallback_provider, "openai");
        QVERIFY(visible(find("key-openai")));

        // The chosen service leaves the list; the one before comes back.
        pick(find<QComboBox>("translation"), "OpenAI");
        // The fallback list is rebuilt whenever translation changes.
        QVERIFY(!labelsOf(fallback).contains("Use OpenAI"));
        QVERIFY(labelsOf(fallback).contains("Use xAI"));

        pick(fallback, "Stop");
        QCOMPARE(savedSettings().fallback_provider, "");
        // findChild is used in place of find, so a row that is gone logs no warning; visible() is
        // false for null.
        QVERIFY(!visible(window_->findChild<QWidget*>("key-xai")));
    }

    // The transcription service and the spoken language are chosen by name
    // and saved as id and code; the key row, the model's placeholder and the
    // footer follow the service, and a value no choice stores shows as
    // written until another is chosen.
    void transcriptionServiceAndLanguageArePicked()
    {
        auto settings = defaults();
        // "jpn" is not a code the language list stores, so it shows as written.
        settings.language = "jpn";
        start(settings);
        auto* service = find<QComboBox>("transcription");
        auto* language = find<QComboBox>("language");
        auto* model = find<QLineEdit>("transcription-model");
        QCOMPARE(service->accessibleName(), "Transcription service");
        QCOMPARE(language->accessibleName(), "Spoken language");
        QCOMPARE(model->accessibleName(), "Transcription model");
        for (auto* box : {service, language}) QVERIFY(box->focusPolicy() & Qt::TabFocus);
        QCOMPARE(service->currentText(), "ElevenLabs");
        QCOMPARE(model->placeholderText(), "scribe_v2");
        QCOMPARE(language->currentText(), "jpn");
        // The transcription key row follows the service, "elevenlabs" by default.
        QVERIFY(visible(find("key-elevenlabs")));

        model->setFocus();
        QTest::keyClicks(model, "scribe_v1");
        QCOMPARE(savedSettings().transcribe_model, "scribe_v1");
        pick(service, "OpenAI");
        auto saved = savedSettings();
        QCOMPARE(saved.transcribe_provider, "openai");
        // A service change empties the saved model, and the placeholder shows the new service's
        // default.
        QCOMPARE(saved.transcribe_model, ""); // ElevenLabs' model means nothing to OpenAI
        QCOMPARE(model->placeholderText(), "whisper-1");
        QVERIFY(visible(find("key-openai")));
        QCOMPARE(find<QLabel>("audio-footer")->text(),
                 "Audio is extracted on this computer and sent to OpenAI, using your own account.");

        pick(language, "Korean");
        QCOMPARE(savedSettings().language, "ko");
        // Once a known language is chosen, the entry written as "jpn" leaves the list.
        QVERIFY(!labelsOf(language).contains("jpn"));
        // A closed picker takes the keyboard: the arrows step through the names.
        language->setFocus();
        QTest::keyClick(language, Qt::Key_Down);
        // Key Down on the closed picker moves to the next name and saves its code. The code is
        // checked against what the picker now shows, not against a fixed value.
        QCOMPARE(savedSettings().language, Core::language_code(language->currentText().toStdString()));
        QVERIFY(savedSettings().language != "ko");

        // Set elsewhere to a service the catalogue does not know.
        auto changed = model_->settings();
        changed.transcribe_provider = "whisper-box";
        // An unknown service is shown as written, and no key row is offered for it.
        model_->setSettings(changed);
        QCOMPARE(service->currentText(), "whisper-box");
        QVERIFY(!visible(window_->findChild<QWidget*>("key-openai")));

        pick(service, "Custom (OpenAI-compatible)");
        QCOMPARE(savedSettings().transcribe_provider, "custom");
        // Choosing a listed service drops the entry written as "whisper-box".
        QVERIFY(!labelsOf(service).contains("whisper-box"));
        QCOMPARE(model->placeholderText(), "Required");
        QVERIFY(visible(find("address")));
        QVERIFY(!model_->lastError());
    }

    void customServerSectionComesAndGoes()
    {
        start(defaults());
        auto* address = find<QLineEdit>("address");
        // The address field exists while hidden, so it can be typed into once its section shows.
        QVERIFY(!visible(address));
        pick(find<QComboBox>("translation"), "Custom (OpenAI-compatible)");
        QVERIFY(visible(address));
        QCOMPARE(address->placeholderText(), "http://localhost:8080/v1");
        QVERIFY(visible(find("key-custom")));
        address->setFocus();
        QTest::keyClicks(address, "http://127.0.0.1:9000/v1");
        // Each keystroke is saved, as with the model fields.
        QCOMPARE(savedSettings().custom_url, "http://127.0.0.1:9000/v1");

        pick(find<QComboBox>("translation"), "xAI");
        QVERIFY(!visible(address));
        pick(find<QComboBox>("fallback"), "Use Custom (OpenAI-compatible)");
        QVERIFY(visible(address));
        // The address kept while its section was hidden shows again when the fallback needs it.
        QCOMPARE(address->text(), "http://127.0.0.1:9000/v1");
        QCOMPARE(savedSettings().custom_url, "http://127.0.0.1:9000/v1");
    }

    // Jobs that failed for want of the xAI key are tried again once it is
    // saved from its row; the key reaches the file and leaves the window.
    void keySavedFromItsRow()
    {
        // The transcription key comes from the environment, so the job can get as far as a failure
        // that asks for the "xai" key.
        test::ScopedEnv elevenlabs("ELEVENLABS_API_KEY", "from-the-environment");
        auto settings = defaults();
        settings.translate_provider = "xai";
        // Jobs run here, unlike the other cases, so a real failure and retry can be watched.
        start(settings, {.run_jobs = true, .watch_folders = false});
        const auto video = home_->path() / "videos" / "one.mp4";
        fs::create_directories(video.parent_path());
        // The file's contents are no video; the test waits only until the job fails for want of
        // the key.
        test::write_file(video, "not really a video");
        model_->add({QString::fromStdString(video.string())});
        const auto failed = [&] {
            const auto& jobs = model_->jobs();
            const auto* failure =
                jobs.empty() ? nullptr : std::get_if<JobStatus::Failed>(&jobs.front().status.state);
            return failure && failure->key_needed == "xai";
        };
        QTRY_VERIFY_WITH_TIMEOUT(failed(), 10000);
        bool retried = false;
        // Set once the first job leaves Failed after the key is saved, which is how the retry
        // shows.
        connect(model_.get(), &AppModel::jobsChanged, this, [&] {
            if (!model_->jobs().empty() &&
                !std::holds_alternative<JobStatus::Failed>(model_->jobs()[0].status.state))
                retried = true;
        });

        auto* field = keyField("key-xai");
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QCOMPARE(field->accessibleName(), "xAI API key");
        // An empty field cannot be saved.
        QVERIFY(!saveButton("key-xai")->isEnabled());
        // Pasted with the line breaks and spaces a copy from a web page brings.
        field->setFocus();
        // The pasted text carries line breaks and spaces around the key; the value stored is the
        // trimmed "xai-secret-1".
        QGuiApplication::clipboard()->setText("\n xai-secret-1 \r\n");
        QTest::keySequence(field, QKeySequence::Paste);
        QVERIFY(saveButton("key-xai")->isEnabled());
        QTest::mouseClick(saveButton("key-xai"), Qt::LeftButton);

        const auto stored = [this] {
            const auto file = config() / "credentials.toml";
            // Reads the "xai" entry from credentials.toml, or "" when the file does not exist yet.
            return fs::exists(file) ? toml::parse_file(file.string())["xai"].value_or(std::string()) : "";
        };
        QTRY_COMPARE_WITH_TIMEOUT(stored(), "xai-secret-1", 5000);
        QTRY_VERIFY_WITH_TIMEOUT(visible(savedLabel("key-xai")), 5000);
        QVERIFY(!visible(field));
        // Once saved, the field is hidden and emptied, and no label or visible field shows any
        // part of the key.
        QCOMPARE(field->text(), "");
        QVERIFY(!showsText(window_, "xai-secret"));
        QTRY_VERIFY_WITH_TIMEOUT(retried, 10000);

        // Replacing goes through the entry again, Return saving.
        QTest::mouseClick(button("key-xai", "Replace…"), Qt::LeftButton);
        // Replace brings the hidden field back, and Return then saves like the button.
        QVERIFY(visible(field));
        QTest::keyClicks(field, "xai-secret-2");
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(stored(), "xai-secret-2", 5000);
        QTRY_VERIFY_WITH_TIMEOUT(visible(savedLabel("key-xai")), 5000);
        QVERIFY(!showsText(window_, "xai-secret"));
    }

    void blankOrRefusedKeys()
    {
        start(defaults());
        auto* field = keyField("key-elevenlabs");
        field->setFocus();
        // Whitespace only: the button stays greyed, Return writes nothing, and the field keeps
        // what was typed.
        QTest::keyClicks(field, "   ");
        QVERIFY(!saveButton("key-elevenlabs")->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!fs::exists(config() / "credentials.toml"));
        QCOMPARE(field->text(), "   ");

        // A credentials file that cannot be written: the row says why in one
        // sentence and keeps the key in its field for another try, and has
        // no other store to offer.
        fs::create_directories(config() / "credentials.toml");
        // A directory now sits where credentials.toml belongs, so writing the file fails.
        field->clear();
        QTest::keyClicks(field, "el-secret");
        QTest::keyClick(field, Qt::Key_Return);
        auto* status = find("key-elevenlabs")->findChild<QLabel*>("key-status");
        // The status first reads "Saving…"; the wait ends when it changes to the reason.
        QTRY_VERIFY_WITH_TIMEOUT(visible(status) && status->text() != "Saving…", 5000);
        QVERIFY2(status->text().contains("credentials.toml") && status->text().endsWith("."),
                 qPrintable(status->text()));
        // The file-store offer is hidden, since the file store is what failed, and the window-wide
        // error line stays hidden too.
        QVERIFY(!visible(find("key-elevenlabs")->findChild<QWidget*>("keep-in-file")));
        QVERIFY(!visible(find("error")));
        QVERIFY(visible(field));
        QCOMPARE(field->text(), "el-secret");
        QVERIFY(!showsText(window_, "el-secret"));
        QVERIFY(!visible(savedLabel("key-elevenlabs")));

        // A line break inside what was pasted is more than the key.
        fs::remove(config() / "credentials.toml");
        field->clear();
        // A line break inside the text is refused with its own message, and nothing is written.
        QGuiApplication::clipboard()->setText("el-secret\nsecond line");
        QTest::keySequence(field, QKeySequence::Paste);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains("line break"), 5000);
        QVERIFY(!fs::exists(config() / "credentials.toml"));
        QCOMPARE(field->text(), "el-secret\nsecond line");

        // Fixed and saved, the row forgets the refusal.
        field->setText("el-secret");
        // A valid save hides the status, empties the field and shows "Saved".
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(visible(savedLabel("key-elevenlabs")), 5000);
        QCOMPARE(field->text(), "");
        QVERIFY(!visible(status));
    }

    // A keyring that cannot keep keys, as on a desktop whose keyring was
    // never set up and slow to say so: storing waits off the main thread,
    // the key stays in its field meanwhile and after the refusal, and the
    // file store offered keeps it.
    void aKeyTheKeyringRefusesIsKeptInAFile()
    {
        // With ORVANTA_SECRET_STORE unset, keys go to the keyring. service counts requests with
        // asked() and holds its reply until answer().
        const test::ScopedEnv keyring("ORVANTA_SECRET_STORE", nullptr);
        test::Keyring service;
        QVERIFY(service.isServing());
        start(defaults());
        auto* row = find("key-elevenlabs");
        auto* field = keyField("key-elevenlabs");
        auto* status = row->findChild<QLabel*>("key-status");
        auto* toFile = row->findChild<QPushButton*>("keep-in-file");
        QVERIFY(!visible(status));
        QVERIFY(!visible(toFile));

        field->setFocus();
        QTest::keyClicks(field, "el-secret");
        QTest::keyClick(field, Qt::Key_Return);
        // The wait is for the request itself, since the reply is held back.
        QTRY_COMPARE_WITH_TIMEOUT(service.asked(), 1, 5000);
        // The keyring has not answered, and the window still works.
        QVERIFY(visible(status));
        QCOMPARE(status->text(), "Saving…");
        // While saving, the field is read-only and the button greyed, so the key cannot change in
        // flight.
        QVERIFY(field->isReadOnly());
        QVERIFY(!saveButton("key-elevenlabs")->isEnabled());
        QCOMPARE(field->text(), "el-secret");

        // After the reply, the refusal shows as one sentence and the file-store button appears
        // with focus.
        service.answer();
        QTRY_VERIFY_WITH_TIMEOUT(visible(toFile), 10000);
        QCOMPARE(status->text(),
                 "Couldn't save the key to the keyring: it has no default collection to keep keys in.");
        QCOMPARE(field->text(), "el-secret");
        QVERIFY(!field->isReadOnly());
        QVERIFY(toFile->hasFocus());
        QCOMPARE(toFile->accessibleName(), "Keep keys in a file instead");
        // The button's description repeats the status, so assistive tools hear the reason with it.
        QCOMPARE(toFile->accessibleDescription(), status->text());
        QVERIFY(!model_->lastError());

        // Space on the button switches the store to the file, recorded as keys.store = "file", and
        // saves the key there.
        QTest::keyClick(toFile, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(visible(savedLabel("key-elevenlabs")), 10000);
        QCOMPARE(
            toml::parse_file((config() / "config.toml").string())["keys"]["store"].value_or(std::string()),
            "file");
        QCOMPARE(
            toml::parse_file((config() / "credentials.toml").string())["elevenlabs"].value_or(std::string()),
            "el-secret");
        // Masked with perms::all, the mode must be exactly owner read and write, with no group or
        // other bits.
        QCOMPARE(fs::status(config() / "credentials.toml").permissions() & fs::perms::all,
                 fs::perms::owner_read | fs::perms::owner_write);
        QCOMPARE(field->text(), "");
        QVERIFY(!visible(status));
        // Still one request in all, so the retry went to the file and not the keyring again.
        QCOMPARE(service.asked(), 1); // keys now go to the file only
    }

    // A config file that no longer parses refuses every save: the red line
    // says so, the field keeps what was typed, and no dialog opens.
    void failingSaveShowsTheRedLine()
    {
        start(defaults());
        auto* error = find("error");
        QVERIFY(!visible(error));
        // An unclosed table header makes the TOML unparsable, so every later save fails.
        test::write_file(config() / "config.toml", "[transcribe\nlanguage = ");
        auto* model = find<QLineEdit>("transcription-model");
        model->setFocus();
        QTest::keyClicks(model, "scribe");
        // A failed save leaves the field as typed and keeps focus in it.
        QCOMPARE(model->text(), "scribe");
        QVERIFY(model->hasFocus());
        QVERIFY(visible(error));
        // The reason is in the last label inside the error widget.
        QVERIFY(error->findChildren<QLabel*>().back()->text().contains("config.toml is not valid"));
        // A top-level widget that is a visible QDialog fails the check; all others pass.
        for (auto* widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QDialog*>(widget) || !widget->isVisible());

        fs::remove(config() / "config.toml");
        QTest::keyClicks(model, "_v1");
        QVERIFY(!visible(error));
        // The first save after the file is gone clears the error and writes the whole field,
        // "scribe" and "_v1" together.
        QCOMPARE(savedSettings().transcribe_model, "scribe_v1");
    }

    // Folders are watched only while the app runs, so the folders tab offers
    // to start it at login; the box reads the entry's presence, not a setting
    // of the app's, and is worked by the keyboard.
    void startAtLoginFromTheFoldersTab()
    {
        // Redirects the autostart folder into the temporary home.
        const test::ScopedEnv xdg("XDG_CONFIG_HOME", (home_->path() / "xdg").c_str());
        const auto entry = home_->path() / "xdg/autostart/app.orvanta.Orvanta.desktop";
        // The entry exists before the window opens, so the box must come up ticked from the file
        // alone.
        test::write_file(entry, "[Desktop Entry]\nType=Application\nName=Orvanta\nExec=orvanta --hidden\n");
        start(defaults());
        model_->setSettingsTab(SettingsTab::folders);
        auto* box = find<QCheckBox>("start-at-login");
        // QTRY_ allows for the box being shown only after the tab switch.
        QTRY_VERIFY_WITH_TIMEOUT(visible(box), 5000);
        QVERIFY(find("folders-pane")->isAncestorOf(box));
        QCOMPARE(box->accessibleName(), "Start Orvanta when I log in");
        QVERIFY(box->focusPolicy() & Qt::TabFocus);
        QVERIFY(box->isChecked());

        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
        // Unticking deletes the entry file.
        QVERIFY(!fs::exists(entry));
        QVERIFY(!box->isChecked());
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY(box->isChecked());
        const auto written = test::read_file(entry);
        const auto program = QCoreApplication::applicationFilePath().toStdString();
        // Ticking again rewrites the entry with this process's own path followed by --hidden.
        QVERIFY2(written.find("\nExec=" + program + " --hidden\n") != std::string::npos, written.c_str());

        // Removed behind the window's back: the box says so when next shown.
        fs::remove(entry);
        // Hiding and showing again makes the box re-read whether the entry exists.
        window_->hide();
        window_->show();
        QVERIFY(!box->isChecked());

        // A file where the folder belongs: the box stays clear and says why.
        fs::remove(home_->path() / "xdg/autostart");
        // A plain file now sits where the autostart folder belongs, so the entry cannot be
        // written.
        test::write_file(home_->path() / "xdg/autostart", "");
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY(!box->isChecked());
        auto* error = find<QLabel>("start-at-login-error");
        QVERIFY(visible(error));
        QVERIFY2(error->text().startsWith("Couldn't write "), qPrintable(error->text()));
    }

    // Folders listed already are not added again, and a toggle keeps the
    // folder's history in config.toml.
    void foldersAddedToggledAndRemoved()
    {
        for (const char* name : {"a", "b", "c"}) fs::create_directories(home_->path() / name);
        const auto path = [&](const char* name) {
            return QString::fromStdString((home_->path() / name).string());
        };
        // One watched folder with a known added_at, so the test can see toggles keep that field.
        test::write_file(config() / "config.toml", "[[watch]]\npath = '" + path("a").toStdString() +
                                                       "'\nrecursive = true\nbackfill = false\n"
                                                       "jav_only = false\nadded_at = 12345\n");
        open();
        model_->setSettingsTab(SettingsTab::folders);
        QVERIFY(!visible(find("empty")));

        // The dialog takes several folders at once; what it returns is
        // added as addFolders adds it.
        QTest::mouseClick(button("folders-pane", "Add Folder…"), Qt::LeftButton);
        // Add Folder opens a QFileDialog child of the window, found and then rejected without
        // picking anything.
        auto* dialog = window_->findChild<QFileDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QCOMPARE(dialog->labelText(QFileDialog::Accept), "Watch");
        const auto views = dialog->findChildren<QAbstractItemView*>();
        QVERIFY(!views.isEmpty());
        // Every view in the dialog allows extended selection, so several folders can be picked at
        // once.
        for (auto* view : views) QCOMPARE(view->selectionMode(), QAbstractItemView::ExtendedSelection);
        dialog->reject();

        addFolders(*model_, {path("a"), path("b")});
        // "b" comes in both calls and "a" was listed already, so three entries result, with "c"
        // last.
        addFolders(*model_, {path("b"), path("c")});
        const auto watched = [&] {
            return *toml::parse_file((config() / "config.toml").string())["watch"].as_array();
        };
        QCOMPARE(watched().size(), std::size_t(3));
        QCOMPARE(watched()[2].as_table()->at("path").value_or(std::string()), path("c").toStdString());

        auto* row = find("folder-a");
        QTRY_VERIFY_WITH_TIMEOUT(visible(row), 5000);
        // The first box sets backfill and the second jav_only, going by the file checked below.
        const auto boxes = row->findChildren<QCheckBox*>();
        QCOMPARE(boxes[0]->text(), "Include videos already in the folder");
        QTest::mouseClick(boxes[0], Qt::LeftButton);
        QTest::mouseClick(boxes[1], Qt::LeftButton);
        const auto list = watched();
        const auto& first = *list[0].as_table();
        // added_at keeps 12345 through both toggles.
        QCOMPARE(first.at("added_at").value_or(0), 12345);
        QCOMPARE(first.at("backfill").value_or(false), true);
        QCOMPARE(first.at("jav_only").value_or(false), true);
        QVERIFY(boxes[0]->isChecked());

        // A change that cannot be saved is not shown as made.
        const auto good = test::read_file(config() / "config.toml");
        test::write_file(config() / "config.toml", "[transcribe\n");
        // With the file broken, the click's change cannot be saved, so the box stays ticked and
        // the folders error shows. The good file is written back afterwards.
        QTest::mouseClick(boxes[0], Qt::LeftButton);
        QVERIFY(boxes[0]->isChecked());
        QVERIFY(visible(find("folders-error")));
        test::write_file(config() / "config.toml", good);

        // A folder gone from the disk still shows, and goes on Remove.
        fs::remove(home_->path() / "b");
        // The window is deleted and reopened, so the rows are rebuilt with "b" gone from disk.
        delete window_;
        window_ = showSettings(*model_);
        auto* remove = find("folder-b")->findChild<QPushButton*>();
        QCOMPARE(remove->accessibleName(), "Remove b");
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(watched().size(), std::size_t(2));
        // Removing the row may happen after the click returns, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!window_->findChild<QWidget*>("folder-b"), 5000);
    }

    // The term list is a file edited elsewhere: the button makes it when it
    // is missing, never over the user's, and hands it to the desktop; what
    // in it is skipped shows under the button.
    void termsButtonCreatesTheFileOpensItAndShowsItsProblems()
    {
        const auto terms = config() / "terms.toml";
        test::write_file(terms, "\"Kyoto\" = 1\n");
        auto settings = defaults();
        settings.translate_provider = "xai";
        start(settings);
        auto* button = find<QPushButton>("edit-terms");
        QVERIFY(visible(button));
        QCOMPARE(button->accessibleName(), "Edit terms");
        QVERIFY(button->toolTip().contains("terms.toml"));
        auto* problems = find<QLabel>("term-problems");
        QTRY_VERIFY_WITH_TIMEOUT(visible(problems), 5000);
        // The message ends with the file's path, line number and what is skipped.
        QVERIFY2(
            problems->text().endsWith(
                "/config/terms.toml line 1: the translation of \"Kyoto\" is not a string; it is skipped."),
            qPrintable(problems->text()));

        fs::remove(terms);
        test::Opener opener;
        // File URLs now go to opener.open, which records them instead of starting a desktop
        // program; the guard removes the handler at scope exit.
        QDesktopServices::setUrlHandler("file", &opener, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->focusPolicy() & Qt::TabFocus);
        QTest::keyClick(button, Qt::Key_Space);
        // With the file missing, the button writes an example holding a [ja-en] table before
        // opening it.
        const auto example = test::read_file(terms);
        QVERIFY2(example.find("[ja-en]") != std::string::npos, example.c_str());
        // The term files are re-read, which clears the problems shown for the old file.
        model_->readTermFiles();
        QTRY_VERIFY_WITH_TIMEOUT(!visible(problems), 5000);

        test::write_file(terms, "\"Kyoto\" = \"Kyōto\"\n");
        QTest::mouseClick(button, Qt::LeftButton);
        // The button leaves an existing file as it is.
        QCOMPARE(test::read_file(terms), "\"Kyoto\" = \"Kyōto\"\n");
        const auto url = QUrl::fromLocalFile(QString::fromStdString(terms.string()));
        // Both presses opened the same file URL, once each.
        QCOMPARE(opener.opened, (QList<QUrl>{url, url}));
        QVERIFY(!model_->lastError());

        // The first few problems, then how many more.
        const std::vector<std::string> many{"a", "b", "c", "d", "e"};
        // Five problems: the first three show, then 5 - 3 = 2 counted as more.
        QCOMPARE(termProblemsText(many), "a\nb\nc\nAnd 2 more: orvanta-cli terms lists them all.");
        QCOMPARE(termProblemsText({}), "");

        pick(find<QComboBox>("translation"), "Off");
        // With translation off, the terms button is hidden.
        QVERIFY2(!visible(button), "terms matter only to a translation");
    }

    void screenshots()
    {
        const auto shoot = [this](const QString& name) {
            // The window takes the height of what it shows, once the
            // layouts have caught up with the rows shown and hidden.
            QTest::qWait(100);
            // Waits until the window has taken its size hint, so each picture shows exactly what
            // the window asks for.
            QTRY_COMPARE_WITH_TIMEOUT(window_->size(), window_->sizeHint(), 5000);
            QDir().mkpath(ORVANTA_TEST_OUTPUT);
            // Pictures go under the build's output folder, each prefixed "settings-".
            QVERIFY(window_->grab().save(QString(ORVANTA_TEST_OUTPUT) + "/settings-" + name + ".png"));
            // Nothing cut off: every shown label and button lies inside.
            const QRect bounds = window_->rect();
            for (auto* widget : window_->findChildren<QWidget*>()) {
                // Widgets inside a scroll area with a visible bar may lie outside by design, so
                // they are skipped.
                if (!visible(widget) ||
                    !(qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLabel*>(widget)) ||
                    scrolled(widget))
                    continue;
                const QRect area(widget->mapTo(window_, QPoint(0, 0)), widget->size());
                QVERIFY2(bounds.contains(area), qPrintable(name + ": " + widget->metaObject()->className() +
                                                           " " + widget->objectName() + " is cut off"));
            }
        };
        // Shown under the terms button once translation is on.
        test::write_file(config() / "terms.toml", "\"Kyoto\" = 1\n[ja_en]\n\"Osaka\" = \"Osaka\"\n");
        // The terms file is written first, so its problems show once translation is turned on.
        start(defaults());
        shoot("translation-off");

        // Looked up once and used again after the keyring refusal, when it is clicked.
        auto* toFile = find("key-elevenlabs")->findChild<QWidget*>("keep-in-file");
        {
            // No keyring service runs on the test's bus.
            const test::ScopedEnv keyring("ORVANTA_SECRET_STORE", nullptr);
            auto* field = keyField("key-elevenlabs");
            QTest::keyClicks(field, "el-key");
            QTest::keyClick(field, Qt::Key_Return);
            // With the store variable unset, this save goes to the keyring and is refused, as the
            // comment above explains.
            QTRY_VERIFY_WITH_TIMEOUT(visible(toFile), 10000);
            shoot("key-refused");
        }

        pick(find<QComboBox>("translation"), "xAI");
        pick(find<QComboBox>("fallback"), "Use OpenAI");
        shoot("xai-with-fallback");

        pick(find<QComboBox>("fallback"), "Use Custom (OpenAI-compatible)");
        shoot("custom-server");

        pick(find<QComboBox>("fallback"), "Stop");
        // The file-store button left from the refused save stores the key and shows the row as
        // saved.
        QTest::mouseClick(toFile, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(visible(savedLabel("key-elevenlabs")), 10000);
        test::write_file(config() / "config.toml", "[transcribe\n");
        // One keystroke in the target field forces a save against the broken config, so the error
        // line is in the picture.
        QTest::keyClicks(find<QLineEdit>("target"), "!");
        QVERIFY(visible(find("error")));
        shoot("stored-key-and-error");
        fs::remove(config() / "config.toml");
        // With the file gone, the Backspace restores the target and the save succeeds.
        QTest::keyClick(find<QLineEdit>("target"), Qt::Key_Backspace);
        QVERIFY(!model_->lastError());

        // After these ticks every output option is on, and each tick is saved like the others.
        for (const char* name :
             {"format-vtt", "format-ass", "language-in-name", "keep-original", "bilingual"})
            tick(find<QCheckBox>(name));
        shoot("output-everything");

        model_->setSettingsTab(SettingsTab::folders);
        shoot("folders-empty");
        for (const char* name : {"Anime", "Recordings from the living room camera"})
            fs::create_directories(home_->path() / "Videos" / name);
        // A long folder name tests that rows fit the window's width.
        addFolders(*model_,
                   {QString::fromStdString((home_->path() / "Videos" / "Anime").string()),
                    QString::fromStdString(
                        (home_->path() / "Videos" / "Recordings from the living room camera").string())});
        QTest::mouseClick(find("folder-Anime")->findChild<QCheckBox*>(), Qt::LeftButton);
        shoot("folders");
        // Two folders fit without a scroll bar.
        QVERIFY(!window_->findChild<QScrollArea*>()->verticalScrollBar()->isVisible());

        QStringList many;
        for (int n = 1; n <= 12; ++n) {
            const auto folder = home_->path() / "Videos" / ("Season " + std::to_string(n));
            fs::create_directories(folder);
            many << QString::fromStdString(folder.string());
        }
        // Twelve more folders go in at once.
        addFolders(*model_, many);
        shoot("folders-many");
        // The window stops growing below 720 pixels, and the list scrolls instead.
        QVERIFY(window_->height() < 720);
    }
};

// Expands to the test program's main, which runs this class.
ORVANTA_APP_TEST_MAIN(SettingsWindowTest)
#include "settings_window_test.moc"
