#include "app/fltk_dialogs.h"

#include "app/fltk_x11.h"
#include "app/player_app.h"
#include "app/sheet_placement.h"
#include "app/typed_path.h"
#include "app/web_pages.h"
#include "core/private_block.h"
#include "gizmo/gizmo_scene.h"
#include "gizmo/hit_scoring.h"
#include "imaging/image_file.h"
#include "platform/program_folder.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// The caption of every window of the player's: the product's name.
constexpr const char* Caption = "Orbelle";

// The Open dialog's filter: one entry showing both patterns. The file chooser reads the
// pattern from the first parentheses, so the name carries none.
constexpr const char* GizmoFileFilter = "Orbelle Files *.kvp, Morvane Files *.kvr (*.{kvp,kvr})";

// The message box: its text wraps at this width, over an OK button.
constexpr int MessageTextWidth = 400;
constexpr int MessageMargin = 15;
constexpr int MessageButtonWidth = 90;
constexpr int MessageButtonHeight = 26;

// The file chooser's window, which FLTK keeps to itself: a widget lent to the chooser for a
// moment leads to it. Null when the chooser does not take the widget.
Fl_Window* FileChooserWindow(Fl_File_Chooser& chooser) {
    Fl_Group::current(nullptr);
    Fl_Box probe(0, 0, 1, 1);
    chooser.add_extra(&probe);
    Fl_Window* window = probe.window();
    chooser.add_extra(nullptr);
    return window;
}

// The first widget of a kind in a group or a group inside it, in the order they were made;
// null when there is none.
template <typename Widget>
Widget* FindWidget(Fl_Group& group, const char* label = nullptr) {
    for (int i = 0; i < group.children(); ++i) {
        auto* found = dynamic_cast<Widget*>(group.child(i));
        if (found != nullptr && (label == nullptr || (found->label() != nullptr &&
                                                      std::strcmp(found->label(), label) == 0))) {
            return found;
        }
        if (Fl_Group* inner = group.child(i)->as_group()) {
            if (Widget* inside = FindWidget<Widget>(*inner, label)) return inside;
        }
    }
    return nullptr;
}

// The file chooser's filter menu: FLTK gives it a fixed width, which cuts an entry's name
// longer than a few words. The chooser's top row gives the window's spare width to that
// menu, so the window is made wider by what the first entry lacks.
void WidenFilterMenu(Fl_File_Chooser& chooser) {
    Fl_Window* window = FileChooserWindow(chooser);
    if (window == nullptr) return;
    Fl_Choice* menu = FindWidget<Fl_Choice>(*window);
    if (menu == nullptr || menu->size() == 0 || menu->text(0) == nullptr) return;
    int textWidth = 0;
    int textHeight = 0;
    MeasureFltkText(menu->text(0), menu->textfont(), menu->textsize(), textWidth, textHeight);
    // The entry's text, the arrow's box (as high as the menu) and the frame's edges.
    const int needed = textWidth + menu->h() + 12;
    if (needed <= menu->w()) return;
    window->size(window->w() + needed - menu->w(), window->h());
    // The chooser's own size hints would have a window manager show it at its first size.
    window->size_range(window->w(), window->h());
}

// The file chooser's name field keeps what is typed into it. FLTK's chooser rewrites the
// field at every key: a name that is not a full path is made whole against the process's
// working folder and set back selected, a "/" typed first moves the chooser to the list of
// file systems and empties the field, and a "~" is expanded and selected, so the next key
// replaces it; a path typed key by key ends up garbled. The field's callback is therefore
// taken over for keys and pastes: the field holds the text as typed, the OK button is on
// while it holds any, and Return takes the path it names (ResolveTypedPath, in the folder
// the chooser shows): a folder is shown, anything else is chosen; OK does the same. A click
// on the field's folder bar still goes to the chooser, which shows the folder clicked.
class TypedPathsAsTyped {
public:
    explicit TypedPathsAsTyped(Fl_File_Chooser& fileChooser) : chooser(fileChooser) {
        window = FileChooserWindow(chooser);
        if (window == nullptr) return;
        nameField = FindWidget<Fl_File_Input>(*window);
        okButton = FindWidget<Fl_Return_Button>(*window);
        cancelButton = FindWidget<Fl_Button>(*window, fl_cancel);
        if (nameField == nullptr) return;
        chooserCallback = nameField->callback();
        chooserData = nameField->user_data();
        nameField->callback(OnName, this);
        if (cancelButton != nullptr) cancelClose = Wrap(*cancelButton, OnCancel);
        if (okButton != nullptr) okClose = Wrap(*okButton, OnOk);
    }
    ~TypedPathsAsTyped() {
        // Left while the chooser came up (a show that threw): the window's own close is put back.
        if (IsComingUp()) {
            comingUp = nullptr;
            window->callback(windowClose.callback);
        }
        if (nameField == nullptr) return;
        nameField->callback(chooserCallback, chooserData);
        if (cancelButton != nullptr) cancelButton->callback(cancelClose.callback, cancelClose.data);
        if (okButton != nullptr) okButton->callback(okClose.callback, okClose.data);
    }
    TypedPathsAsTyped(const TypedPathsAsTyped&) = delete;
    TypedPathsAsTyped& operator=(const TypedPathsAsTyped&) = delete;

    // Readies the field of a dialog that opens afresh: it has the keys, and what it holds (the
    // folder shown, or the path chosen last time) is selected, so that what is typed next
    // replaces it. This is done before the chooser shows: while it comes up it handles the
    // events waiting (its preview reads the file named between rounds of events), its window
    // given the keys already, and only at its end does it hand them to the field; a key typed
    // in between went to its filter menu and was lost.
    void BeforeShow() {
        isTypedInto = false;
        pending = {};
        if (window == nullptr) return;
        // Escape calls the window's own close, which finds the chooser through the window's
        // data: until the chooser is up, the close is held through comingUp instead.
        windowClose = Close{window->callback(), window, nullptr};
        window->callback(HoldWindowClose);
        comingUp = this;
        if (nameField == nullptr) return;
        nameField->take_focus();
        SelectAll();
    }

    // Once the chooser is up: its last steps may have moved the selection, which is taken
    // again unless keys were typed meanwhile (they replaced the old text already). A close
    // asked for while it came up (Return, OK, Cancel or Escape) is carried out now: the
    // chooser's last step hands the keys to the field, which shows a window hidden before it
    // again, and the dialog stayed up with its choice already made.
    void AfterShow() {
        if (!IsComingUp()) return;
        comingUp = nullptr;
        window->callback(windowClose.callback);
        if (!isTypedInto) SelectAll();
        const Close close = std::exchange(pending, Close{});
        if (close.callback != nullptr) close.callback(close.widget, close.data);
    }

private:
    // A callback of the chooser's that closes it, with what it is called with.
    struct Close {
        Fl_Callback* callback = nullptr;
        Fl_Widget* widget = nullptr;
        void* data = nullptr;
    };

    // Sets our callback on a button of the chooser's and returns the chooser's own (which
    // finds the chooser through the button's window, not through the button's data).
    Close Wrap(Fl_Widget& widget, Fl_Callback* ours) {
        const Close theirs{widget.callback(), &widget, widget.user_data()};
        widget.callback(ours, this);
        return theirs;
    }

    bool IsComingUp() const { return comingUp == this; }

    // Runs a close now, or once the chooser is up when it is still coming up.
    void CloseNowOrOnceUp(const Close& close) {
        if (close.callback == nullptr) return;
        if (IsComingUp()) {
            pending = close;
            return;
        }
        close.callback(close.widget, close.data);
    }

    void SelectAll() {
        if (nameField != nullptr) nameField->position(nameField->size(), 0);
    }

    static void OnName(Fl_Widget* widget, void* data) {
        auto* self = static_cast<TypedPathsAsTyped*>(data);
        if (Fl::event() == FL_KEYBOARD || Fl::event() == FL_PASTE) self->isTypedInto = true;
        if (Fl::event() != FL_KEYBOARD && Fl::event() != FL_PASTE) {
            if (self->chooserCallback != nullptr) self->chooserCallback(widget, self->chooserData);
            return;
        }
        if (Fl::event() == FL_KEYBOARD &&
            (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
            self->Take();
            return;
        }
        if (self->okButton == nullptr) return;
        if (self->nameField->size() > 0) {
            self->okButton->activate();
        } else {
            self->okButton->deactivate();
        }
    }

    // OK on a folder shows it, as Return does; on anything else the chooser closes.
    static void OnOk(Fl_Widget*, void* data) {
        auto* self = static_cast<TypedPathsAsTyped*>(data);
        if (self->ShowFolder(self->TypedPath())) return;
        self->CloseNowOrOnceUp(self->okClose);
    }
    static void OnCancel(Fl_Widget*, void* data) {
        auto* self = static_cast<TypedPathsAsTyped*>(data);
        self->CloseNowOrOnceUp(self->cancelClose);
    }
    static void HideWindow(Fl_Widget* window, void*) { window->hide(); }
    static void HoldWindowClose(Fl_Widget* widget, void* data) {
        if (comingUp == nullptr) return;
        comingUp->pending = Close{comingUp->windowClose.callback, widget, data};
    }

    // The path the field names; empty when it holds nothing.
    std::string TypedPath() const {
        const char* typed = nameField->value();
        const char* folder = chooser.directory();
        return ResolveTypedPath(typed != nullptr ? typed : "", folder != nullptr ? folder : "");
    }

    // Shows the folder path names (a path the field gave), when it names one; false otherwise.
    bool ShowFolder(const std::string& path) {
        std::error_code error;
        if (path.empty() || !std::filesystem::is_directory(path, error)) return false;
        chooser.directory(path.c_str());
        return true;
    }

    void Take() {
        const std::string path = TypedPath();
        if (path.empty() || ShowFolder(path)) return;
        nameField->value(path.c_str());
        CloseNowOrOnceUp(Close{HideWindow, window, nullptr});
    }

    Fl_File_Chooser& chooser;
    Fl_Window* window = nullptr;
    Fl_File_Input* nameField = nullptr;
    Fl_Return_Button* okButton = nullptr;
    Fl_Button* cancelButton = nullptr;
    Fl_Callback* chooserCallback = nullptr;
    void* chooserData = nullptr;
    Close okClose;
    Close cancelClose;
    Close windowClose;         // the window's close, set aside while the chooser comes up
    Close pending;             // a close asked for while the chooser came up
    bool isTypedInto = false;  // a key or a paste reached the field since BeforeShow
    // The one between BeforeShow and AfterShow, if any.
    inline static TypedPathsAsTyped* comingUp = nullptr;
};

constexpr int SheetWidth = 480;
constexpr int SheetHeight = 400;
constexpr int PageTop = 30;
constexpr int PageHeight = 300;

// The folder beside the program that holds the pictures of the sheet and its dialogs.
constexpr const char* PictureFolder = "Pictures/";

// One of the sheet's pictures, read from its file beside the program when the widget is made
// and drawn at the widget's top-left, cut to the widget. A file that is missing or cannot be
// read leaves the place empty: the pictures only decorate, and the sheet works without them.
class PictureBox final : public Fl_Widget {
public:
    PictureBox(int left, int top, int width, int height, const char* fileName)
        : Fl_Widget(left, top, width, height) {
        Load(ProgramFolder() + PictureFolder + fileName);
    }

    void draw() override {
        if (image == nullptr) return;
        image->draw(x(), y(), std::min(w(), image->w()), std::min(h(), image->h()), 0, 0);
    }

private:
    void Load(const std::string& path) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t stride = 0;
        std::uint8_t* words = nullptr;
        bool premultiplied = false;
        std::string errorText;
        // The sheet's pictures are a few hundred pixels a side and drawn cut to their widget:
        // a file claiming more is refused from its header, before its pixels are made.
        constexpr std::int32_t MostPictureSide = 1024;
        const auto takesSize = [](std::int32_t claimedWidth, std::int32_t claimedHeight) {
            return claimedWidth <= MostPictureSide && claimedHeight <= MostPictureSide
                       ? std::string()
                       : std::string("larger than a sheet's picture");
        };
        // "abgr" words hold red, green, blue and alpha in memory order; the alpha is dropped,
        // so that the picture is copied to the screen as it is.
        if (LoadImageFile("abgr", width, words, path, nullptr, 0, premultiplied, height, stride,
                          errorText, takesSize) != ImageFileOk) {
            return;
        }
        const PrivateBlockPtr<std::uint8_t> owned(words);
        if (width <= 0 || height <= 0) return;
        rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        for (std::int32_t row = 0; row < height; ++row) {
            const std::uint8_t* from = words + static_cast<std::ptrdiff_t>(row) * stride;
            std::uint8_t* to = rgb.data() + static_cast<std::size_t>(row) * width * 3;
            for (std::int32_t column = 0; column < width; ++column) {
                to[column * 3] = from[column * 4];
                to[column * 3 + 1] = from[column * 4 + 1];
                to[column * 3 + 2] = from[column * 4 + 2];
            }
        }
        image = std::make_unique<Fl_RGB_Image>(rgb.data(), width, height, 3);
    }

    std::vector<std::uint8_t> rgb;  // the image's pixels, which it does not own
    std::unique_ptr<Fl_RGB_Image> image;
};

// A button of the player's dialogs, which answers the left mouse button only: a right-click
// (the menu's button) or a middle one on "Exit Orbelle" must not quit. The keyboard still
// presses it.
template <typename Base>
class LeftButton final : public Base {
public:
    using Base::Base;

    int handle(int event) override {
        if ((event == FL_PUSH || event == FL_RELEASE) && Fl::event_button() != FL_LEFT_MOUSE) {
            return 0;
        }
        return Base::handle(event);
    }
};

// The start sheet: its pages as controls, and what its buttons decided.
class StartSheet {
public:
    StartSheet(PlayerApp& playerApp, const std::string& playerVersion)
        : app(playerApp), version("Version " + playerVersion) {
        const PlayerSettings& settings = app.Settings();
        window = std::make_unique<Fl_Double_Window>(SheetWidth, SheetHeight, Caption);
        window->begin();
        tabs = new Fl_Tabs(0, 0, SheetWidth, PageTop + PageHeight);
        tabs->callback(OnTab, this);
        pages[SheetPageAbout] = MakePage("About");
        // The backdrop (wider than the page, cut at its right edge), the logo centred over it
        // and the page's own picture beside the text.
        new PictureBox(0, PageTop, SheetWidth, PageHeight, "back.bmp");
        new PictureBox((SheetWidth - 336) / 2, PageTop + 10, 336, 140, "logo.bmp");
        new PictureBox(20, PageTop + 160, 120, 90, "about.bmp");
        auto* about = new Fl_Box(150, PageTop + 156, SheetWidth - 165, 100,
                                 "Orbelle plays gizmos: small kinetic 3D scenes of flippers, "
                                 "sliders, flying balls and targets, floating on your desktop.");
        about->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_TOP_LEFT);
        auto* what = new LeftButton<Fl_Button>(150, PageTop + 266, 120, 26, "What is it?");
        what->callback(OnWhat, this);
        // The maker's web address beside it; it opens the main page.
        auto* address =
            new LeftButton<Fl_Button>(280, PageTop + 266, 180, 26, "www.orbelle.example");
        address->callback(OnMainPage, this);
        pages[SheetPageAbout]->end();

        pages[SheetPagePrefs] = MakePage("Prefs");
        mute = new LeftButton<Fl_Check_Button>(20, PageTop + 15, 200, 25, "Mute sound");
        mute->value(settings.mute ? 1 : 0);
        speed = MakeSlider(PageTop + 55, "Action speed, %", MinActionSpeed, MaxActionSpeed,
                           ActionSpeedPercent(settings));
        rate = MakeSlider(PageTop + 110, "Max frame rate, fps", MinFrameRate, MaxFrameRate,
                          settings.frameRate);
        // Nothing reads or sets it: a run keeps no settings.
        new LeftButton<Fl_Check_Button>(230, PageTop + 15, 230, 25,
                                        "Auto load last Gizmo on startup");
        pages[SheetPagePrefs]->child(pages[SheetPagePrefs]->children() - 1)->deactivate();
        auto* note = new Fl_Box(20, PageTop + 145, SheetWidth - 40, 145,
                                "Increasing action speed makes everything go faster (travel "
                                "more per frame). Increasing frame rate makes motion smoother, "
                                "not faster (more frames per second, less motion per frame).\n\n"
                                "Whether the frame rate will actually increase depends on your "
                                "computer's performance. Making the Gizmo smaller (by "
                                "shift-clicking on it) allows greater actual frame rate.");
        note->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_TOP_LEFT);
        pages[SheetPagePrefs]->end();

        pages[SheetPageCamera] = MakePage("Camera");
        // A picture of each handling, its text beside it. The perspective is a drag with Alt
        // or with the middle button, as the menu's hint says: most window managers keep Alt
        // with the left button for moving windows.
        const char* const handlings[3][2] = {
            {"camera_rotate.bmp", "Control-click to rotate"},
            {"camera_resize.bmp", "Shift-click to resize "},
            {"camera_perspective.bmp", "Alt-drag or middle-drag to adjust perspective"},
        };
        for (int i = 0; i < 3; ++i) {
            new PictureBox(20, PageTop + 15 + i * 72, 64, 64, handlings[i][0]);
            auto* text =
                new Fl_Box(96, PageTop + 15 + i * 72, SheetWidth - 116, 64, handlings[i][1]);
            text->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
        }
        auto* camera = new Fl_Box(20, PageTop + 235, SheetWidth - 40, 60,
                                  "To move the Gizmo on your desktop click and drag any static "
                                  "(non-animating) part");
        camera->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_TOP_LEFT);
        pages[SheetPageCamera]->end();

        pages[SheetPageGizmo] = MakePage("Gizmo");
        // Esc opens this sheet, whose "Exit Orbelle" ends the player, as the menu's
        // "Info/Settings..." opens it.
        auto* keys = new Fl_Box(20, PageTop + 10, 240, 280,
                                "Gizmo Controls\n\nKeyboard:\nReset All:   Return\nReset Each "
                                "Flying Object:   Z, X, C, etc.\nTrigger Flippers:   1, 2, 3, "
                                "etc.\nPause:   Spacebar\nInfo/Settings:   Esc\n\nMouse:\nTrigger "
                                "Flippers: Click on Flipper\nOptions Menu: Right-click anywhere "
                                "in Gizmo");
        keys->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_TOP_LEFT);
        gameMode = new LeftButton<Fl_Check_Button>(270, PageTop + 15, 180, 25, "Game Mode");
        gameMode->value(settings.gameMode ? 1 : 0);
        gameMode->callback(OnGameMode, this);
        new Fl_Box(270, PageTop + 45, 180, 20, "Game over on:");
        timeOn = new LeftButton<Fl_Check_Button>(270, PageTop + 70, 70, 25, "Time");
        timeOn->value(settings.timeLimitOn ? 1 : 0);
        timeValue = new Fl_Int_Input(340, PageTop + 70, 60, 25);
        timeValue->value(std::to_string(settings.timeLimit).c_str());
        new Fl_Box(400, PageTop + 70, 60, 25, "seconds");
        scoreOn = new LeftButton<Fl_Check_Button>(270, PageTop + 100, 70, 25, "Score");
        scoreOn->value(settings.scoreLimitOn ? 1 : 0);
        scoreValue = new Fl_Int_Input(340, PageTop + 100, 60, 25);
        scoreValue->value(std::to_string(settings.scoreLimit).c_str());
        showScore = new LeftButton<Fl_Check_Button>(270, PageTop + 135, 180, 25, "Show Score/Time");
        showScore->value(settings.showScoreTime ? 1 : 0);
        auto* restart =
            new LeftButton<Fl_Button>(270, PageTop + 175, 180, 28, "Reset and Restart Game");
        restart->callback(OnRestart, this);
        pages[SheetPageGizmo]->end();
        tabs->end();
        tabs->value(pages[std::clamp(settings.sheetPage, 0, 3)]);
        visited[std::clamp(settings.sheetPage, 0, 3)] = true;

        const int row = PageTop + PageHeight + 15;
        auto* open = new LeftButton<Fl_Button>(15, row, 105, 28, "Open Gizmo...");
        open->callback(OnOpen, this);
        start = new LeftButton<Fl_Button>(128, row, 105, 28, "Start Gizmo");
        start->callback(OnStart, this);
        auto* exit = new LeftButton<Fl_Button>(241, row, 105, 28, "Exit Orbelle");
        exit->callback(OnExit, this);
        back = new LeftButton<Fl_Button>(354, row, 110, 28, "Back to Gizmo");
        back->callback(OnBack, this);
        FollowGizmo();
        window->end();
        window->set_modal();
        window->callback(OnClose, this);
    }

    // Runs the sheet until one of its buttons (or the window's close box) closes it.
    void Run() {
        const LayeredDisplay& display = app.Display();
        const ScreenRect gizmoWindow = display.WindowRect();
        const ScreenRect place =
            PlaceStartSheet(display.Monitors(), display.IsWindowShown() ? &gizmoWindow : nullptr,
                            SheetWidth, SheetHeight);
        window->position(place.left, place.top);
        window->show();
        while (window->shown()) Fl::wait();
        ApplyPages();
    }

private:
    Fl_Group* MakePage(const char* label) {
        auto* page = new Fl_Group(0, PageTop, SheetWidth, PageHeight, label);
        page->begin();
        return page;
    }

    static Fl_Value_Slider* MakeSlider(int top, const char* label, int low, int high, int value) {
        auto* slider = new Fl_Value_Slider(20, top, SheetWidth - 40, 25, label);
        slider->type(FL_HOR_NICE_SLIDER);
        slider->align(FL_ALIGN_TOP_LEFT);
        slider->bounds(low, high);
        slider->step(1);
        slider->value(value);
        return slider;
    }

    std::int32_t ActivePage() const {
        for (std::int32_t i = 0; i < 4; ++i) {
            if (tabs->value() == pages[i]) return i;
        }
        return 0;
    }

    // What the pages the user visited set, as they close with the sheet.
    void ApplyPages() {
        PlayerSettings& settings = app.Settings();
        if (visited[SheetPagePrefs]) {
            app.SetMute(mute->value() != 0);
            app.SetFrameRateAndSpeed(static_cast<std::int32_t>(rate->value()),
                                     static_cast<std::int32_t>(speed->value()));
        }
        if (visited[SheetPageGizmo]) {
            GizmoPageValues page;
            page.isGameModeTouched = gameModeTouched;
            page.gameMode = gameMode->value() != 0;
            page.timeLimitOn = timeOn->value() != 0;
            page.scoreLimitOn = scoreOn->value() != 0;
            page.showScoreTime = showScore->value() != 0;
            page.timeText = timeValue->value();
            page.scoreText = scoreValue->value();
            ApplyGizmoPage(settings, page);
        }
        // The overlay follows the settings the sheet leaves.
        app.ShowScoreDisplay();
    }

    void Close() { window->hide(); }

    // "Start Gizmo" and "Back to Gizmo" act on a gizmo: without one (none loaded yet, or a
    // failed Open took it) they are off, and the sheet offers only what works.
    void FollowGizmo() {
        const bool hasGizmo = app.Scene().active != 0;
        for (Fl_Button* button : {start, back}) {
            if (hasGizmo) {
                button->activate();
            } else {
                button->deactivate();
            }
        }
    }

    static void OnTab(Fl_Widget*, void* data) {
        auto* sheet = static_cast<StartSheet*>(data);
        sheet->visited[sheet->ActivePage()] = true;
    }
    // What gizmos are, in a small modal window of its own.
    static void OnWhat(Fl_Widget*, void* data) {
        auto* sheet = static_cast<StartSheet*>(data);
        Fl_Double_Window what(600, 260, "What is it?");
        // The product's logo, a picture of a gizmo and the maker's logo, in a column beside
        // the text.
        new PictureBox(430, 15, 160, 60, "what_logo.bmp");
        new PictureBox(430, 85, 160, 110, "what.bmp");
        new PictureBox(430, 210, 160, 40, "maker_logo.bmp");
        auto* text = new Fl_Box(15, 15, 390, 165,
                                "Orbelle plays gizmos: small kinetic sculptures, games and "
                                "puzzles that float on your desktop in a window of their own "
                                "shape.\n\nA gizmo is built from flippers that swing when you "
                                "press a key or click them, projectiles that fly, bounce and "
                                "collide, targets and obstacles that score when they are hit, "
                                "and goals to reach before the time runs out.");
        text->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_TOP_LEFT);
        auto* versionLine = new Fl_Box(15, 185, 390, 20, sheet->version.c_str());
        versionLine->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
        auto* site = new LeftButton<Fl_Button>(20, 215, 120, 28, "Web site");
        site->callback(OnMainPage, sheet);
        auto* discount = new LeftButton<Fl_Button>(280, 215, 120, 28, "Discount");
        discount->callback(OnDiscountPage, sheet);
        auto* close = new LeftButton<Fl_Button>(160, 215, 100, 28, "Close");
        close->callback([](Fl_Widget* button, void*) { button->window()->hide(); });
        what.end();
        what.set_modal();
        // Over the sheet's middle, wherever the sheet stands.
        const ScreenRect sheetPlace{sheet->window->x(), sheet->window->y(),
                                    sheet->window->x() + sheet->window->w(),
                                    sheet->window->y() + sheet->window->h()};
        const ScreenRect place =
            PlaceDialog(sheet->app.Display().Monitors(), &sheetPlace, what.w(), what.h());
        what.position(place.left, place.top);
        what.show();
        while (what.shown()) Fl::wait();
    }
    static void OnMainPage(Fl_Widget*, void* data) {
        static_cast<StartSheet*>(data)->app.OpenPage(MainWebPage());
    }
    static void OnDiscountPage(Fl_Widget*, void* data) {
        static_cast<StartSheet*>(data)->app.OpenPage(DiscountWebPage());
    }
    static void OnGameMode(Fl_Widget*, void* data) {
        static_cast<StartSheet*>(data)->gameModeTouched = true;
    }
    static void OnClose(Fl_Widget*, void* data) { static_cast<StartSheet*>(data)->Close(); }

    static void OnOpen(Fl_Widget*, void* data) {
        auto* sheet = static_cast<StartSheet*>(data);
        sheet->app.Settings().sheetPage = sheet->ActivePage();
        const bool isOpened = sheet->app.OpenGizmoFromSheet();
        // Closed after a gizmo opened (it waits paused), or cancelled over one playing (its
        // pause from before the sheet returns); a failed load, which leaves none, keeps the
        // sheet with what still works.
        if (isOpened) sheet->app.Scene().savedPause = 1;
        if (sheet->app.Scene().active != 0) {
            sheet->Close();
            return;
        }
        sheet->FollowGizmo();
    }
    static void OnStart(Fl_Widget*, void* data) {
        auto* sheet = static_cast<StartSheet*>(data);
        sheet->app.Settings().sheetPage = sheet->ActivePage();
        sheet->app.RestartGame();
        sheet->app.Scene().savedPause = 0;
        sheet->Close();
    }
    static void OnRestart(Fl_Widget*, void* data) {
        auto* sheet = static_cast<StartSheet*>(data);
        if (sheet->app.Scene().active == 0) return;
        sheet->app.Settings().sheetPage = SheetPageGizmo;
        sheet->app.RestartGame();
        sheet->app.Scene().savedPause = 0;
        sheet->Close();
    }
    static void OnExit(Fl_Widget*, void* data) {
        auto* sheet = static_cast<StartSheet*>(data);
        UnloadGizmo(sheet->app.Scene());
        sheet->app.Quit();
        sheet->Close();
    }
    static void OnBack(Fl_Widget*, void* data) {
        auto* sheet = static_cast<StartSheet*>(data);
        sheet->app.Settings().sheetPage = sheet->ActivePage();
        sheet->Close();
    }

    PlayerApp& app;
    std::string version;                       // the version line of "What is it?"
    std::unique_ptr<Fl_Double_Window> window;  // owns every widget made inside it
    Fl_Tabs* tabs = nullptr;
    Fl_Group* pages[4] = {};
    bool visited[4] = {};
    Fl_Check_Button* mute = nullptr;
    Fl_Value_Slider* speed = nullptr;
    Fl_Value_Slider* rate = nullptr;
    Fl_Check_Button* gameMode = nullptr;
    Fl_Check_Button* timeOn = nullptr;
    Fl_Int_Input* timeValue = nullptr;
    Fl_Check_Button* scoreOn = nullptr;
    Fl_Int_Input* scoreValue = nullptr;
    Fl_Check_Button* showScore = nullptr;
    Fl_Button* start = nullptr;
    Fl_Button* back = nullptr;
    bool gameModeTouched = false;
};

// Keeps the player's frame tick running, at the timer's period, while an FLTK dialog runs
// its own loop; the tick stops with the dialog. FLTK talks to the display over a connection
// of its own, which nothing else flushes: once the dialog is gone, what it asked of the
// display (its windows unmapped and destroyed) is sent at once and its last events taken, so
// no dead dialog stays painted on the screen.
class ModalTicks {
public:
    explicit ModalTicks(PlayerApp* playerApp) : app(playerApp) {
        if (app != nullptr) Fl::add_timeout(Period(), OnTick, this);
    }
    ~ModalTicks() {
        if (app != nullptr) Fl::remove_timeout(OnTick, this);
        Fl::check();
        Fl::flush();
        SyncFltkDisplay();
    }
    ModalTicks(const ModalTicks&) = delete;
    ModalTicks& operator=(const ModalTicks&) = delete;

private:
    double Period() const { return app->TimerPeriod() / 1000.0; }
    static void OnTick(void* data) {
        auto* ticks = static_cast<ModalTicks*>(data);
        ticks->app->TickWhileModal();
        Fl::repeat_timeout(ticks->Period(), OnTick, data);
    }

    PlayerApp* app;
};

class FltkDialogs final : public PlayerDialogs {
public:
    // The application whose tick the dialogs keep running (set once it exists).
    void SetApp(PlayerApp* playerApp) override { app = playerApp; }

    explicit FltkDialogs(std::string playerVersion) : version(std::move(playerVersion)) {}

    // A message box with an OK button, centred on the window it belongs to: the dialog it
    // opens over (the sheet), else the gizmo window where it stands or last stood, else the
    // primary monitor's middle.
    void ShowMessage(const std::string& text) override {
        WriteMessageToStandardError(text);
        const ModalTicks ticks(app);
        // A path or a word too long for a line is broken where it must be: FLTK breaks lines
        // at spaces only, and a box wider than the screen would hide its ends.
        const std::string lines =
            BreakLongFltkWords(text, FL_HELVETICA, FL_NORMAL_SIZE, MessageTextWidth);
        int textWidth = MessageTextWidth;
        int textHeight = 0;
        MeasureFltkText(lines.c_str(), FL_HELVETICA, FL_NORMAL_SIZE, textWidth, textHeight);
        textWidth = std::max(textWidth, MessageButtonWidth);
        const int width = textWidth + 2 * MessageMargin;
        const int height = textHeight + 3 * MessageMargin + MessageButtonHeight;
        Fl_Double_Window box(width, height, Caption);
        // FLTK draws "@..." in a label as a symbol; "@@" is a plain "@" (a path may hold one).
        std::string label;
        for (const char c : lines) label += c == '@' ? std::string("@@") : std::string(1, c);
        auto* message =
            new Fl_Box(MessageMargin, MessageMargin, textWidth, textHeight, label.c_str());
        message->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_TOP_LEFT);
        auto* ok = new LeftButton<Fl_Return_Button>((width - MessageButtonWidth) / 2,
                                                    height - MessageMargin - MessageButtonHeight,
                                                    MessageButtonWidth, MessageButtonHeight, "OK");
        ok->callback([](Fl_Widget* button, void*) { button->window()->hide(); });
        box.end();
        box.set_modal();
        const std::optional<ScreenRect> owner = DialogOwner();
        const ScreenRect place =
            PlaceDialog(app != nullptr ? app->Display().Monitors() : std::span<const MonitorInfo>{},
                        owner ? &*owner : nullptr, width, height);
        box.position(place.left, place.top);
        box.show();
        while (box.shown()) Fl::wait();
    }

    // FLTK's file chooser, kept from one Open to the next as the desktop's own Open dialog
    // is: without an initial folder it opens where the last one was left.
    std::optional<std::string> ChooseGizmoFile(const std::string& initialFolder) override {
        const ModalTicks ticks(app);
        const std::string start = initialFolder.empty() ? std::string() : initialFolder + "/";
        if (!chooser) {
            chooser =
                std::make_unique<Fl_File_Chooser>(start.empty() ? "." : start.c_str(),
                                                  GizmoFileFilter, Fl_File_Chooser::CREATE, "Open");
            WidenFilterMenu(*chooser);
            typedPaths = std::make_unique<TypedPathsAsTyped>(*chooser);
        } else if (!start.empty()) {
            chooser->value(start.c_str());
        }
        if (typedPaths) typedPaths->BeforeShow();
        chooser->show();
        if (typedPaths) typedPaths->AfterShow();
        while (chooser->shown()) Fl::wait();
        const char* chosen = chooser->value();
        if (chosen == nullptr) return std::nullopt;
        // OK takes the field as typed: a name in the folder shown, "~/...", or a full path.
        const char* folder = chooser->directory();
        return ResolveTypedPath(chosen, folder != nullptr ? folder : "");
    }

    void ShowStartSheet(PlayerApp& sheetApp) override {
        const ModalTicks ticks(&sheetApp);
        StartSheet sheet(sheetApp, version);
        sheet.Run();
    }

    MenuCommand ShowContextMenu(ScreenPoint point, const PlayerApp& menuApp) override {
        const ModalTicks ticks(app);
        const int muted = menuApp.Settings().mute ? FL_MENU_VALUE : 0;
        const Fl_Menu_Item items[] = {
            {"Info/Settings...", 0, nullptr, Data(MenuCommand::InfoSettings), 0, 0, 0, 0, 0},
            {"Show/Hide Score", 0, nullptr, Data(MenuCommand::ShowHideScore), 0, 0, 0, 0, 0},
            {"Mute/Play Sound", 0, nullptr, Data(MenuCommand::MuteSound), FL_MENU_DIVIDER | muted,
             0, 0, 0, 0},
            {"Pause/Resume", 0, nullptr, Data(MenuCommand::PauseResume), 0, 0, 0, 0, 0},
            {"Start", 0, nullptr, Data(MenuCommand::Start), 0, 0, 0, 0, 0},
            {"Stop...", 0, nullptr, Data(MenuCommand::Stop), FL_MENU_DIVIDER, 0, 0, 0, 0},
            {"Open...", 0, nullptr, Data(MenuCommand::Open), FL_MENU_DIVIDER, 0, 0, 0, 0},
            {"Exit", 0, nullptr, Data(MenuCommand::Exit), FL_MENU_DIVIDER, 0, 0, 0, 0},
            {"Trigger flippers: press 1,2...", 0, nullptr, nullptr, FL_MENU_INACTIVE, 0, 0, 0, 0},
            // Where the desktop keeps Alt with the left button for moving windows, the
            // middle button still changes the perspective.
            {PerspectiveHint, 0, nullptr, nullptr, FL_MENU_INACTIVE, 0, 0, 0, 0},
            {"Game Instructions...", 0, nullptr, Data(MenuCommand::GameInstructions), 0, 0, 0, 0,
             0},
            {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
        };
        // FLTK's menus grab the pointer and the keyboard through one of its own windows, so
        // the menu opens from a window of its own: one pixel at the cursor, over every other
        // window and unmanaged, gone with the menu. Escape or a click outside closes it.
        Fl_Window host(point.x, point.y, 1, 1, Caption);
        host.border(0);
        host.set_override();
        Fl_Menu_Button anchor(0, 0, 1, 1);
        host.end();
        host.show();
        Fl::flush();
        // The menu's grab is stamped with FLTK's last event time, which an earlier menu's
        // release of its grab may postdate (the server then refuses the grab and a click
        // outside no longer closes the menu): it is made at the server's present time.
        StampFltkGrabsNow();
        const Fl_Menu_Item* chosen = items->pulldown(0, 0, 0, 0, nullptr, &anchor);
        // The host sits under the pointer: it leaves the screen before the player goes on, or
        // the next click there would land on it instead of on the gizmo.
        host.hide();
        SyncFltkDisplay();
        if (chosen == nullptr || chosen->user_data() == nullptr) return MenuCommand::None;
        return static_cast<MenuCommand>(reinterpret_cast<std::intptr_t>(chosen->user_data()));
    }

    void BringBackWaitingDialog() override { BringBackFltkModalWindow(); }

private:
    static void* Data(MenuCommand command) {
        return reinterpret_cast<void*>(static_cast<std::intptr_t>(command));
    }

    // The window a new dialog belongs to: the player's dialog it opens over, when one is on
    // the screen, else the gizmo window's place; nullopt when there is neither.
    std::optional<ScreenRect> DialogOwner() const {
        Fl_Window* over = Fl::modal();
        if (over != nullptr && over->shown() && over->visible()) {
            return ScreenRect{over->x(), over->y(), over->x() + over->w(), over->y() + over->h()};
        }
        if (app == nullptr) return std::nullopt;
        return app->GizmoWindowPlace();
    }

    std::string version;
    PlayerApp* app = nullptr;
    std::unique_ptr<Fl_File_Chooser> chooser;       // made at the first Open
    std::unique_ptr<TypedPathsAsTyped> typedPaths;  // over the chooser's name field
};

}  // namespace

std::unique_ptr<PlayerDialogs> MakeFltkDialogs(const std::string& version) {
    GiveFltkDialogsTheKeyboard();
    return std::make_unique<FltkDialogs>(version);
}
