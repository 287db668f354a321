// The configuration dialog's handlers without a window: a fake clock, a fake error box and
// opener, a scratch temporary folder for the project file and a scratch settings file.
#include "ConfigDialog.h"
#include "BitmapTint.h"
#include "DialogArt.h"
#include "FakeDialogServices.h"
#include "MakerInfo.h"
#include "ProjectFile.h"
#include "ProjectFixture.h"
#include "Resizer.h"
#include "System.h"
#include "TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace od;

namespace {

// Window points of the controls.
struct TPoint {
  int X, Y;
};
constexpr TPoint OkButton{344, 219}, CancelButton{344, 250}, MusicBox{312, 80},
    AutoPreviewBox{312, 110}, ResetButton{343, 59}, Credit{150, 246}, CreditBetweenPanels{294, 120},
    CreditUncovered{20, 246}, SliderThumbAt10{345, 40};

class ConfigFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetProgramFileName(Dir / "saver");
    WriteProject(0);
    // The user's configuration folder is the test's own.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) OldConfigHome = old;
    ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
  }
  void TearDown() override {
    if (OldConfigHome)
      ::setenv("XDG_CONFIG_HOME", OldConfigHome->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }

  void WriteProject(int32_t weatherKind) {
    TProjectFileContent content =
        odtest::ProjectContent(odtest::PatternPicture(80, 60), odtest::HalfWaterMask(80, 60));
    content.Weather = TWeatherParam{};
    content.Weather.Kind = weatherKind;
    content.Weather.Count = 50;
    content.Waves[0].PhaseStep = 10;
    content.Waves[0].PhaseIncreasing = 1;
    odtest::WriteFile(ProjectFile(), BuildProjectFile(content));
  }

  std::string ProjectFile() const { return TempFolder() + ExtractedProjectName; }

  // A new dialog, shown, with its project loaded: the load runs on a thread of its own and
  // is taken over by the application's loop.
  TConfigDialog& Show() {
    Open();
    EXPECT_TRUE(odtest::WaitFor(
        [&] {
          TApplication::Instance().ProcessMessages();
          return !Form->ProjectLoading();
        },
        30))
        << "the project never loaded";
    return *Form;
  }
  // The same while its project loads: until the loop takes the load over, whatever its thread
  // has done, the dialog is without it.
  TConfigDialog& Open() {
    Form = std::make_unique<TConfigDialog>("", Services);
    Form->FormShow();
    Form->Client.FocusFirst(); // as the window does when it shows
    return *Form;
  }

  void Click(TPoint p) {
    Form->Client.InputMouseMove(0, p.X, p.Y);
    Form->Client.InputMouseDown(TMouseButton::Left, ssLeft, p.X, p.Y);
    Form->Client.InputMouseUp(TMouseButton::Left, 0, p.X, p.Y);
  }

  // Frames of the running preview.
  void Frames(int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(Services.Clock.Fire(1), 1);
  }

  std::string Settings() const { return odtest::Exists(Ini) ? odtest::ReadFile(Ini) : "(none)"; }

  odtest::TScratchTemp Scratch;
  odtest::TTempDir Dir;
  std::optional<std::string> OldConfigHome;
  std::string Ini = Dir / "saver.ini";
  odtest::TFakeDialogServices Services;
  std::unique_ptr<TConfigDialog> Form;
};

} // namespace

TEST_F(ConfigFormTest, OpensWithTheStoredSettingsAndTheStillScene) {
  struct Case {
    const char* File; // settings file content, or nullptr for none
    int Position;
    bool Music;
    int32_t ProjectSpeed;
  };
  const Case cases[] = {
      {nullptr, 10, true, 100},
      {"[Config]\nSpeed=20\n", 1, true,
       100}, // the initial position: no change, the new project's 100 stays
      {"[Config]\nSpeed=55\n", 1, true, 100}, // not in the table
      {"[Config]\nSpeed=0x1E\nSound=0\n", 2, false, 30},
      {"[Config]\nSpeed=480\nSound=yes\n", 19, true, 480},
  };
  for (const Case& c : cases) {
    if (c.File) odtest::WriteFile(Ini, c.File);
    WriteProject(0);
    TConfigDialog& form = Show();
    const int row = static_cast<int>(&c - cases);
    EXPECT_EQ(form.SpeedSlider.Value(), c.Position) << row;
    EXPECT_EQ(form.MusicCheck.Checked(), c.Music) << row;
    EXPECT_FALSE(form.AutoPreview.Checked()) << row;
    EXPECT_EQ(form.Project()->SpeedPercent(), c.ProjectSpeed) << row;
    EXPECT_EQ(form.SettingsFile(), Ini) << row;
    EXPECT_FALSE(odtest::Exists(ProjectFile())) << row; // needed only while the dialog opens
    EXPECT_EQ(form.PreviewImage.Picture(), StretchNearest(form.Project()->Scene(), 260, 195))
        << row;
    EXPECT_TRUE(Services.Errors.empty()) << row;
  }
  // From a stored 55, OK without touching the slider stores 20.
  odtest::WriteFile(Ini, "[Config]\r\nSpeed=55\r\n");
  Show();
  Click(OkButton);
  EXPECT_EQ(Settings(), "[Config]\r\nSpeed=20\r\nSound=1\r\n");
}

TEST_F(ConfigFormTest, ThumbStatesResetFrameAndStripes) {
  TConfigDialog& form = Show();
  const TBitmap thumb = ArtPicture(ThumbArt);
  TBitmap light = thumb, dark = thumb;
  TintBitmap(light, clBtnFace, 40);
  TintBitmap(dark, clBtnFace, 80);
  const TBitmap& strip = form.SpeedSlider.Image(siHThumb);
  ASSERT_EQ(strip.Width(), 18);
  ASSERT_EQ(strip.Height(), 14);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 9; ++x) {
      ASSERT_EQ(strip.Pixel(x, y), light.Pixel(x, y));
      ASSERT_EQ(strip.Pixel(x + 9, y), dark.Pixel(x, y));
    }
  EXPECT_EQ(strip.Pixel(0, 13), 0x00FF00FFu); // the key colour survives the tint
  EXPECT_EQ(form.SpeedSlider.NumThumbStates(), 2);
  EXPECT_EQ(form.SpeedSlider.TrackLength(), 62);
  EXPECT_EQ(form.ResetButtonFrame.BrushColor(), RGB(244, 241, 224));
  form.Client.PaintPending();
  const uint32_t stripes[4] = {0x00ECE9D8, 0x00F3F0DF, 0x00FFFCEB, 0x00F3F0DF};
  for (int y = 0; y < 12; ++y) {
    EXPECT_EQ(form.Client.Picture().Pixel(2, y), stripes[y % 4]) << y;
    EXPECT_EQ(form.Client.Picture().Pixel(395, y), stripes[y % 4]) << y;
    EXPECT_EQ(form.Client.Picture().Pixel(396, y), stripes[y % 4]) << y; // the last column
  }
  // The shadow beside and below the preview.
  EXPECT_EQ(form.Client.Picture().Pixel(279, 100), ColorPixel(clBtnShadow));
  EXPECT_EQ(form.Client.Picture().Pixel(100, 215), ColorPixel(clBtnShadow));
  EXPECT_EQ(form.Client.Picture().Pixel(280, 100), ColorPixel(clBtnFace));
}

TEST_F(ConfigFormTest, ResetAndTheSliderSetTheProjectsSpeed) {
  TConfigDialog& form = Show();
  form.Project()->SetSpeed(7);
  Click(ResetButton); // already at 10: no change event
  EXPECT_EQ(form.Project()->SpeedPercent(), 7);
  EXPECT_EQ(form.Client.FocusedControl(), &form.SpeedSlider);
  form.Client.InputKeyDown(vkRight, 0);
  EXPECT_EQ(form.SpeedSlider.Value(), 11);
  EXPECT_EQ(form.Project()->SpeedPercent(), 120);
  Click(ResetButton);
  EXPECT_EQ(form.SpeedSlider.Value(), 10);
  EXPECT_EQ(form.Project()->SpeedPercent(), 100);
}

TEST_F(ConfigFormTest, AutoPreviewAnimatesAtTheSpeedOfItsStart) {
  TConfigDialog& form = Show();
  const TBitmap still = form.PreviewImage.Picture();
  Click(AutoPreviewBox);
  ASSERT_TRUE(form.AutoPreview.Checked());
  ASSERT_TRUE(Services.Clock.IsRunning(1));
  EXPECT_FALSE(form.Generator()->WeatherOn());
  // The generator's preparation takes one step of 10 at 100 %; every frame another.
  EXPECT_EQ(form.Generator()->Phase(0), 10);
  Frames(1);
  EXPECT_EQ(form.Generator()->Phase(0), 20);
  Frames(5);
  EXPECT_NE(form.PreviewImage.Picture(), still); // the water moves
  // The slider moved while the preview runs: the running animation keeps its speed.
  form.SpeedSlider.SetValue(20);
  Frames(1);
  EXPECT_EQ(form.Generator()->Phase(0), 80);
  Click(AutoPreviewBox);
  EXPECT_FALSE(Services.Clock.IsRunning(1));
  Click(AutoPreviewBox); // started again: from the still scene, at the new speed of 500 %
  EXPECT_EQ(form.Generator()->Phase(0), 50);
  Frames(1);
  EXPECT_EQ(form.Generator()->Phase(0), 100);
  // The frame drawn into the preview is the generator's, stretched.
  EXPECT_EQ(form.PreviewImage.Picture(),
            StretchNearest(form.Generator()->CurrentFrame(), 260, 195));
}

TEST_F(ConfigFormTest, ThePreviewShowsTheProjectsWeather) {
  for (int32_t kind : {0, 1, 2}) {
    WriteProject(kind);
    TConfigDialog& form = Show();
    Click(AutoPreviewBox);
    Frames(2);
    EXPECT_EQ(form.Generator()->WeatherOn(), kind > 0) << kind;
    EXPECT_EQ(form.Generator()->Snow() != nullptr, kind == 1) << kind;
    EXPECT_EQ(form.Generator()->Rain() != nullptr, kind == 2) << kind;
    EXPECT_EQ(form.PreviewImage.Picture(),
              StretchNearest(form.Generator()->CurrentFrame(), 260, 195))
        << kind;
    Click(CancelButton);
  }
}

TEST_F(ConfigFormTest, OkStopsThePreviewWritesBothSettingsAndCloses) {
  TConfigDialog& form = Show();
  Click(AutoPreviewBox);
  form.SpeedSlider.SetValue(19);
  Click(MusicBox);
  EXPECT_FALSE(form.MusicCheck.Checked());
  EXPECT_EQ(Settings(), "(none)"); // the box alone stores nothing
  Click(OkButton);
  EXPECT_EQ(Settings(), "[Config]\r\nSpeed=480\r\nSound=0\r\n");
  EXPECT_TRUE(form.Closing());
  EXPECT_FALSE(form.AutoPreview.Checked());
  EXPECT_TRUE(Services.Clock.Running.empty());
  EXPECT_EQ(form.Project(), nullptr);
  EXPECT_EQ(form.Generator(), nullptr);
}

// A saver whose folder cannot be written in: the settings go to the user's configuration
// folder, and the next dialog reads them from there.
TEST_F(ConfigFormTest, WhereTheSaversFolderCannotBeWrittenOkStoresInTheConfigurationFolder) {
  SetProgramFileName(Dir / "no-such-folder/saver");
  const std::string config = Dir / "config/ondaris/saver.ini";
  TConfigDialog& form = Show();
  EXPECT_EQ(form.SettingsFile(), config);
  form.SpeedSlider.SetValue(19);
  Click(MusicBox);
  Click(OkButton);
  EXPECT_TRUE(form.Closing());
  EXPECT_TRUE(Services.Errors.empty());
  EXPECT_EQ(odtest::ReadFile(config), "[Config]\r\nSpeed=480\r\nSound=0\r\n");
  TConfigDialog& again = Show();
  EXPECT_EQ(again.SpeedSlider.Value(), 19);
  EXPECT_FALSE(again.MusicCheck.Checked());
}

TEST_F(ConfigFormTest, AFailedSaveIsShownAndTheDialogStaysWithItsPreviewStopped) {
  SetProgramFileName(Dir / "no-such-folder/saver");
  odtest::WriteFile(Dir / "not-a-folder", "");
  ::setenv("XDG_CONFIG_HOME", (Dir / "not-a-folder").c_str(), 1);
  TConfigDialog& form = Show();
  Click(AutoPreviewBox);
  Click(OkButton);
  EXPECT_EQ(Services.Errors,
            std::vector<std::string>({"Ondaris: Unable to write to " +
                                      Dir / "not-a-folder/ondaris/saver.ini" + ": " +
                                      Dir / "not-a-folder/ondaris: Not a directory"}));
  EXPECT_FALSE(form.Closing());
  EXPECT_FALSE(form.AutoPreview.Checked());
  EXPECT_FALSE(Services.Clock.IsRunning(1));
}

TEST_F(ConfigFormTest, CancelTheCloseBoxEnterAndEscapeWriteNothing) {
  const std::string before = "; mine\r\n[Config]\r\nSpeed=45\r\nSound=1\r\n[Other]\r\nx=1\r\n";
  for (int way = 0; way < 2; ++way) {
    odtest::WriteFile(Ini, before);
    TConfigDialog& form = Show();
    EXPECT_EQ(form.SpeedSlider.Value(), 3);
    Click(AutoPreviewBox);
    form.Client.InputKeyDown(vkRight, 0);
    Click(MusicBox);
    form.Client.InputKeyDown(vkReturn, 0);
    form.Client.InputKeyDown(vkEscape, 0);
    EXPECT_FALSE(form.Closing());
    if (way == 0)
      Click(CancelButton);
    else
      form.Close(); // the window manager's close request
    EXPECT_TRUE(form.Closing()) << way;
    EXPECT_TRUE(Services.Clock.Running.empty()) << way;
    EXPECT_FALSE(form.AutoPreview.Checked()) << way;
    EXPECT_EQ(odtest::ReadFile(Ini), before) << way;
  }
}

TEST_F(ConfigFormTest, TheCreditOpensTheMakersAddressAndTheDialogStays) {
  TConfigDialog& form = Show();
  Click(AutoPreviewBox);
  Click(Credit);
  EXPECT_EQ(Services.Opened, std::vector<std::string>({MakerWebAddress}));
  EXPECT_FALSE(form.AutoPreview.Checked());
  EXPECT_FALSE(Services.Clock.IsRunning(1));
  EXPECT_FALSE(form.Closing());
  Click(CreditBetweenPanels); // CreditArea, between the two panels
  EXPECT_EQ(Services.Opened.size(), 2u);
  Click(CreditUncovered); // CreditText alone there: disabled, it takes no clicks
  EXPECT_EQ(Services.Opened.size(), 2u);
  EXPECT_EQ(Settings(), "(none)");
  EXPECT_EQ(form.CreditText.Caption(),
            std::string("Created using Ondaris Greeting Screensaver\r\nvisit ") + MakerWebAddress);
}

TEST_F(ConfigFormTest, HintsAndTheHandCursor) {
  TConfigDialog& form = Show();
  std::string hint;
  form.Client.OnShowHint = [&](const std::string& text, int, int) { hint = text; };
  struct Case {
    TPoint At;
    const char* Hint;
    TCursor Cursor;
  };
  const std::string credit = std::string("Created using \r\nOndaris Studio \r\n") + MakerWebAddress;
  const Case cases[] = {
      {Credit, credit.c_str(), TCursor::HandPoint},
      {CreditBetweenPanels, credit.c_str(), TCursor::HandPoint},
      {CreditUncovered, credit.c_str(), TCursor::Default},
      {ResetButton, "Reset Speed", TCursor::HandPoint},
      {OkButton, "", TCursor::HandPoint},
      {SliderThumbAt10, "", TCursor::HandPoint},
      {MusicBox, "", TCursor::Default},
  };
  for (const Case& c : cases) {
    hint.clear();
    form.Client.InputMouseMove(0, 5, 5);
    form.Client.InputMouseMove(0, c.At.X, c.At.Y);
    Services.Clock.Fire(TControlHost::HintPause);
    const int row = static_cast<int>(&c - cases);
    EXPECT_EQ(hint, c.Hint) << row;
    EXPECT_EQ(form.Client.CurrentCursor(), c.Cursor) << row;
  }
}

TEST_F(ConfigFormTest, ADamagedProjectIsReportedAndTheProgramEnds) {
  odtest::WriteFile(ProjectFile(), "od060697 not a project");
  odtest::WriteFile(Ini, "[Config]\nSpeed=30\n");
  TConfigDialog& form = Show();
  EXPECT_EQ(Services.Errors, std::vector<std::string>({"Error: Data file corrupted."}));
  EXPECT_EQ(Services.Terminations, 1);
  // Nothing of the failed project is kept, drawn or applied: a blank preview, the slider as
  // the settings set it, the file gone.
  EXPECT_EQ(form.Project(), nullptr);
  TBitmap blank(260, 195);
  EXPECT_EQ(form.PreviewImage.Picture(), blank);
  EXPECT_EQ(form.SpeedSlider.Value(), 2);
  EXPECT_FALSE(odtest::Exists(ProjectFile()));
  EXPECT_EQ(odtest::ReadFile(Ini), "[Config]\nSpeed=30\n");
  // What was asked while it loaded, and what is asked after (the box's loop runs events),
  // animates nothing.
  odtest::WriteFile(ProjectFile(), "od060697 not a project");
  Services.Errors.clear();
  TConfigDialog& asked = Open();
  Click(AutoPreviewBox);
  asked.SpeedSlider.SetValue(19);
  ASSERT_TRUE(odtest::WaitFor(
      [&] {
        TApplication::Instance().ProcessMessages();
        return !asked.ProjectLoading();
      },
      30));
  EXPECT_EQ(Services.Errors, std::vector<std::string>({"Error: Data file corrupted."}));
  EXPECT_EQ(asked.Project(), nullptr);
  EXPECT_FALSE(Services.Clock.IsRunning(1));
  Click(AutoPreviewBox);
  Click(AutoPreviewBox);
  EXPECT_TRUE(asked.AutoPreview.Checked());
  EXPECT_FALSE(Services.Clock.IsRunning(1));
  EXPECT_EQ(asked.PreviewImage.Picture(), blank);
  // A missing project file is damaged the same way.
  Services.Errors.clear();
  Show();
  EXPECT_EQ(Services.Errors, std::vector<std::string>({"Error: Data file corrupted."}));
}

TEST_F(ConfigFormTest, TheMusicBoxAloneChangesNothingSeen) {
  TConfigDialog& form = Show();
  form.Client.PaintPending();
  const TBitmap before = form.PreviewImage.Picture();
  Click(MusicBox);
  Click(MusicBox);
  EXPECT_TRUE(form.MusicCheck.Checked());
  EXPECT_EQ(form.PreviewImage.Picture(), before);
  EXPECT_FALSE(form.TunePlaying()); // no tune file here: silent
  EXPECT_EQ(Settings(), "(none)");
}

TEST_F(ConfigFormTest, WhatIsAskedWhileTheProjectLoadsIsDoneWhenItIsThere) {
  TConfigDialog& form = Open();
  EXPECT_EQ(form.Project(), nullptr);
  Click(AutoPreviewBox); // checked; the preview waits for its project
  EXPECT_TRUE(form.AutoPreview.Checked());
  EXPECT_FALSE(Services.Clock.IsRunning(1));
  form.SpeedSlider.SetValue(19);
  ASSERT_TRUE(odtest::WaitFor(
      [&] {
        TApplication::Instance().ProcessMessages();
        return !form.ProjectLoading();
      },
      30));
  ASSERT_NE(form.Project(), nullptr);
  EXPECT_EQ(form.Project()->SpeedPercent(), 480);
  EXPECT_TRUE(Services.Clock.IsRunning(1));
  EXPECT_EQ(form.Generator()->Phase(0), 48); // prepared at 480 %: one step of 10 * 4.8
  EXPECT_FALSE(odtest::Exists(ProjectFile()));
  EXPECT_TRUE(Services.Errors.empty());
}

TEST_F(ConfigFormTest, ClosingWhileTheProjectLoadsStopsTheLoadAndSaysNothing) {
  odtest::WriteFile(ProjectFile(), "od060697 not a project"); // would be reported once taken over
  for (int way = 0; way < 2; ++way) {
    TConfigDialog& form = Open();
    if (way == 0)
      Click(CancelButton);
    else
      form.Close();
    EXPECT_TRUE(form.Closing()) << way;
    EXPECT_FALSE(form.ProjectLoading()) << way;
    for (int i = 0; i < 20; ++i)
      TApplication::Instance().ProcessMessages();
    EXPECT_TRUE(Services.Errors.empty()) << way;
    EXPECT_EQ(Services.Terminations, 0) << way;
    EXPECT_EQ(form.Project(), nullptr) << way;
    EXPECT_FALSE(WorkCancelled()) << way;
  }
}
