#include "ConfigDialog.h"

#include "BitmapTint.h"
#include "DialogArt.h"
#include "EffectRecords.h"
#include "Errors.h"
#include "Files.h"
#include "Log.h"
#include "MakerInfo.h"
#include "Settings.h"
#include "System.h"

#include <algorithm>

namespace od {

namespace {

const TFont DialogFont{"Tahoma", 0, 11};
const TFont SmallFont{"Tahoma", 0, 9};

// A panel without a bevel, filled by a framed box in the button colours.
void FramedPanel(TPanel& panel, TShape& box, const TRect& bounds, int tabOrder) {
  panel.SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  panel.TabOrder = tabOrder;
  box.SetBounds(0, 0, bounds.Width(), bounds.Height());
  box.SetBrushColor(clBtnFace);
  box.SetPenColor(clBtnShadow);
}

void SetUpButton(TImageButton& button, int left, int top, const std::string& caption) {
  button.SetBounds(left, top, 75, 24);
  button.SetCaption(caption);
  button.SetShowCaption(true);
  button.SetShadow(true);
  button.SetShadowColor(clBtnFace);
  button.SetShadowBackColor(clBlack);
  button.SetIntensity(50);
  button.SetHoverColor(clBtnHighlight);
  button.SetHoverIntensity(60);
  button.SetDown(false);
  button.Cursor = TCursor::HandPoint;
  button.SetImage(ArtPicture(ButtonFaceArt));
}

void SetUpCreditArea(TLabel& label, const std::string& hint) {
  label.SetTransparent(true);
  label.Cursor = TCursor::HandPoint;
  label.Hint = hint;
  label.ShowHint = true;
}

} // namespace

TConfigDialog::TConfigDialog(std::string musicFileName, TDialogServices& services)
    : TDialogForm(397, 273, services), FMusicFileName(std::move(musicFileName)),
      PreviewPanel(&Client), PreviewFrame(&PreviewPanel), PreviewShadow(&PreviewPanel),
      PreviewHolder(&PreviewPanel), PreviewImage(&PreviewHolder), SettingsPanel(&Client),
      SettingsFrame(&SettingsPanel), SpeedLabel(&SettingsPanel), SpeedSlider(&SettingsPanel),
      ResetButtonFrame(&SettingsPanel), ResetSpeedButton(&SettingsPanel),
      MusicCheck(&SettingsPanel), SettingsDivider(&SettingsPanel), AutoPreview(&SettingsPanel),
      OkButton(&Client), CancelButton(&Client), CreditText(&Client), CreditLink(&Client),
      CreditArea(&Client), AnimationTimer(Client) {
  Client.SetColor(clBtnFace);
  Client.SetFont(DialogFont, clWindowText);

  FramedPanel(PreviewPanel, PreviewFrame, Bounds(9, 11, 280, 215), 0);
  PreviewShadow.SetBounds(11, 10, 260, 195);
  PreviewShadow.SetBrushColor(clBtnShadow);
  PreviewShadow.SetPenColor(clBtnShadow);
  PreviewHolder.SetBounds(9, 8, 260, 195);
  PreviewHolder.SetColor(clWindow);
  PreviewImage.SetBounds(0, 0, 260, 195);
  PreviewImage.Picture().SetSize(260, 195);

  FramedPanel(SettingsPanel, SettingsFrame, Bounds(300, 11, 90, 115), 1);
  SpeedLabel.SetBounds(29, 6, 30, 13);
  SpeedLabel.SetAutoSize(true);
  SpeedLabel.SetCaption("Speed");

  SpeedSlider.BeginLoading();
  SpeedSlider.SetBounds(10, 23, 71, 17);
  SpeedSlider.Cursor = TCursor::HandPoint;
  const TBitmap thumb = ArtPicture(ThumbArt), ruler = ArtPicture(RulerArt);
  SpeedSlider.SetImage(siHThumb, &thumb);
  SpeedSlider.SetImage(siHRuler, &ruler);
  SpeedSlider.SetIncrement(1);
  SpeedSlider.SetMinValue(0);
  SpeedSlider.SetMaxValue(20);
  SpeedSlider.SetNumThumbStates(1); // a one-state picture until FormShow makes the two-state strip
  SpeedSlider.SetOptions(SliderOption::Smooth);
  SpeedSlider.TabOrder = 0;
  SpeedSlider.SetValue(1);
  SpeedSlider.Loaded();
  SpeedSlider.OnChange = [this] { SpeedSliderChange(); };

  ResetButtonFrame.SetBounds(25, 40, 37, 16);
  ResetButtonFrame.SetPenColor(clBtnShadow);
  ResetSpeedButton.SetBounds(26, 41, 35, 14);
  ResetSpeedButton.SetFont(SmallFont, clWindowText);
  ResetSpeedButton.SetCaption("Reset");
  ResetSpeedButton.Hint = "Reset Speed";
  ResetSpeedButton.ShowHint = true;
  ResetSpeedButton.Cursor = TCursor::HandPoint;
  ResetSpeedButton.OnClick = [this] { ResetSpeedClick(); };

  MusicCheck.SetBounds(7, 62, 77, 17);
  MusicCheck.SetCaption("Music");
  MusicCheck.TabOrder = 2;
  MusicCheck.OnClick = [this] { MusicCheckClick(); };
  SettingsDivider.SetBounds(5, 84, 80, 1);
  SettingsDivider.SetPenColor(clBtnShadow);
  SettingsDivider.SetBrushColor(clBtnShadow);
  // 4 pixels wider than designed: the caption's stand-in font is wider than the designed one.
  AutoPreview.SetBounds(7, 92, 80, 17);
  AutoPreview.SetFont(SmallFont, clWindowText);
  AutoPreview.SetCaption("Auto Preview");
  AutoPreview.TabOrder = 1;
  AutoPreview.OnClick = [this] { AutoPreviewClick(); };

  SetUpButton(OkButton, 307, 207, "OK");
  OkButton.OnClick = [this] { OkButtonClick(); };
  SetUpButton(CancelButton, 307, 238, "Cancel");
  CancelButton.OnClick = [this] { CancelButtonClick(); };

  const std::string address = MakerWebAddress;
  const std::string hint = "Created using \r\nOndaris Studio \r\n" + address;
  CreditText.SetBounds(17, 232, 258, 30);
  CreditText.SetEnabled(false);
  CreditText.SetTransparent(true);
  CreditText.SetAlignment(TAlignment::Center);
  CreditText.SetWordWrap(true);
  CreditText.SetCaption("Created using Ondaris Greeting Screensaver\r\nvisit " + address);
  CreditText.Hint = hint;
  CreditText.ShowHint = true;
  CreditLink.SetBounds(25, 232, 258, 30);
  SetUpCreditArea(CreditLink, hint);
  CreditLink.OnClick = [this] { CreditLinkClick(); };
  CreditArea.SetBounds(207, 99, 102, 46);
  SetUpCreditArea(CreditArea, hint);
  CreditArea.OnClick = [this] { CreditLinkClick(); };

  AnimationTimer.Interval = 1;
  AnimationTimer.OnTimer = [this] { AnimationTimerTick(); };
}

void TConfigDialog::FormShow() {
  FProjectFileName = TempFolder() + ExtractedProjectName;
  FGenerator = std::make_unique<TWaveGenerator>();

  // The thumb's two states: slightly and more darkened copies side by side.
  TBitmap a = SpeedSlider.Image(siHThumb), b = SpeedSlider.Image(siHThumb);
  TintBitmap(a, clBtnFace, 40);
  TintBitmap(b, clBtnFace, 80);
  TBitmap strip(a.Width() * 2, a.Height());
  strip.Draw(0, 0, a);
  strip.Draw(a.Width(), 0, b);
  SpeedSlider.SetImage(siHThumb, &strip);
  SpeedSlider.SetNumThumbStates(2);

  // One integer addition, no limit per channel.
  ResetButtonFrame.SetBrushColor(TColor(ColorToRGB(clBtnFace).Value + 0x080808));

  FSettingsFileName = SettingsFiles(ProgramFileName()).Read;
  const TSettings settings = ReadSettings(FSettingsFileName);
  MusicCheck.SetChecked(settings.Sound);

  for (int i = 0; i < SpeedTableSize; ++i)
    if (SpeedTable[i] == settings.Speed) SpeedSlider.SetValue(i);

  // A large project takes long to load: the dialog answers meanwhile, its preview blank.
  FLoadedProject = std::make_unique<TProject>();
  FLoad.Start([project = FLoadedProject.get(),
               fileName = FProjectFileName] { project->LoadFromFile(fileName); },
              [this](std::exception_ptr error) { ProjectLoaded(error); });
}

void TConfigDialog::ProjectLoaded(std::exception_ptr error) {
  std::unique_ptr<TProject> loaded = std::move(FLoadedProject);
  if (IsCancelled(error)) return; // the program is ending
  // A project that failed to load is not kept: nothing may draw or prepare it.
  if (!error) FProject = std::move(loaded);
  Client.Guarded([&] { ShowLoadedProject(error); });
}

void TConfigDialog::ShowLoadedProject(std::exception_ptr error) {
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      // The box says what the user can act on; the log keeps the cause. The dialog is not
      // shown behind it, and its preview stays blank: the program ends.
      Log("ondaris: " + FProjectFileName + ": " + e.what());
      HideWindow();
      Client.Services().ErrorBox("Error", "Data file corrupted.");
      Client.Services().Terminate();
    }
    // Nothing of the failed project is drawn or applied; the extracted file goes all the same.
    FAskedSpeed.reset();
    RemoveFile(FProjectFileName);
    return;
  }

  TPaintCanvas(PreviewImage.Picture())
      .StretchDraw({0, 0, PreviewImage.Width(), PreviewImage.Height()}, FProject->Scene());
  PreviewImage.PictureChanged();
  // What the slider asked for while the project was loading.
  if (FAskedSpeed) FProject->SetSpeed(*FAskedSpeed);
  FAskedSpeed.reset();

  RemoveFile(FProjectFileName);
  // Auto Preview checked while loading starts now.
  if (AutoPreview.Checked()) SetPreviewActive(true);
}

void TConfigDialog::FormPaint(TPaintCanvas& canvas) {
  // Fine horizontal stripes with a period of four rows.
  const int64_t base = ColorToRGB(Client.Color()).Value;
  // Every row and column of the client area, the last ones too (a line leaves out its end).
  const TRect clip = canvas.ClipRect();
  const int last = std::min(Client.Height(), clip.Bottom);
  for (int y = std::max(clip.Top, 0); y < last; ++y) {
    int64_t colour = base;
    if (y % 4 == 1 || y % 4 == 3) colour += 0x070707;
    if (y % 4 == 2) colour += 0x131313;
    canvas.PenColor = TColor(static_cast<uint32_t>(std::min<int64_t>(colour, 0xFFFFFF)));
    canvas.MoveTo(0, y);
    canvas.LineTo(Client.Width(), y);
  }
}

void TConfigDialog::SetPreviewActive(bool active) {
  // Still loading (the preview starts with the project), or the project failed to load.
  if (active && !FProject) return;
  if (active) {
    FGenerator->SetProject(FProject.get());
    FGenerator->Prepare();
    FGenerator->SetWeather(FProject->Weather().Kind > 0);
    AnimationTimer.SetEnabled(false);
    AnimationTimer.SetEnabled(true);
    StartTune();
  } else {
    AnimationTimer.SetEnabled(false);
    StopTune();
  }
}

void TConfigDialog::AnimationTimerTick() {
  try {
    if (!FGenerator || !FProject) return;
    FGenerator->NextFrame();
    TPaintCanvas(PreviewImage.Picture())
        .StretchDraw({0, 0, PreviewImage.Width(), PreviewImage.Height()},
                     FGenerator->CurrentFrame());
    PreviewImage.PictureChanged();
  } catch (const ECancelled&) {
    // The program is ending.
  } catch (const std::exception& e) {
    // The tick draws nothing; the animation goes on with the next one.
    LogOnce(std::string("ondaris: a preview frame failed: ") + e.what());
  }
}

void TConfigDialog::AutoPreviewClick() {
  SetPreviewActive(AutoPreview.Checked());
}

void TConfigDialog::SpeedSliderChange() {
  const int32_t speed = SpeedTable[std::clamp(SpeedSlider.Value(), 0, SpeedTableSize - 1)];
  if (FProject)
    FProject->SetSpeed(speed);
  else
    FAskedSpeed = speed;
}

void TConfigDialog::ResetSpeedClick() {
  SpeedSlider.SetValue(10);
}

void TConfigDialog::MusicCheckClick() {
  // The box is heard only while the preview runs; its state is stored by OK.
  if (!AnimationTimer.Enabled()) return;
  if (MusicCheck.Checked())
    StartTune();
  else
    StopTune();
}

void TConfigDialog::OkButtonClick() {
  AutoPreview.SetChecked(false);
  // Where the settings can go now: beside the saver, else the user's configuration folder.
  WriteSaverSettings(
      ProgramFileName(),
      {SpeedTable[std::clamp(SpeedSlider.Value(), 0, SpeedTableSize - 1)], MusicCheck.Checked()});
  Close();
}

void TConfigDialog::CancelButtonClick() {
  SetPreviewActive(false);
  AutoPreview.SetChecked(false);
  Close();
}

void TConfigDialog::CreditLinkClick() {
  SetPreviewActive(false);
  AutoPreview.SetChecked(false);
  Client.Services().OpenWebAddress(MakerWebAddress);
}

void TConfigDialog::FormClose() {
  FLoad.Cancel(); // a load still going stops at its next check
  try {
    AutoPreview.SetChecked(false);
    StopTune();
    FMediaPlayer.reset();
    FGenerator.reset();
    FProject.reset();
    FLoadedProject.reset();
  } catch (const std::exception& e) {
    // Nothing is saved here: the close goes on, the user is not asked.
    Log(std::string("ondaris: closing the dialog: ") + e.what());
  }
}

// ---- the tune of the animated preview

void TConfigDialog::StartTune() {
  if (!MusicCheck.Checked() || TunePlaying() || !FileExists(FMusicFileName)) return;
  try {
    if (!FMediaPlayer) {
      FMediaPlayer = std::make_unique<TMediaPlayer>();
      FMediaPlayer->OnNotify = [this] { MediaPlayerNotify(); };
    }
    FMediaPlayer->FileName = FMusicFileName;
    FMediaPlayer->Notify = true;
    FMediaPlayer->Open();
    FMediaPlayer->Play();
  } catch (const ECancelled&) {
    FMediaPlayer->Close(); // the program is ending
  } catch (const std::exception& e) {
    // No device, no sound font or a damaged tune: the preview stays silent.
    LogOnce(std::string("ondaris: the tune cannot be played: ") + e.what());
    FMediaPlayer->Close();
  }
}

void TConfigDialog::StopTune() {
  if (!TunePlaying()) return;
  FMediaPlayer->Stop();
  FMediaPlayer->Close();
}

void TConfigDialog::MediaPlayerNotify() {
  try {
    if (!TunePlaying()) return;
    if (FMediaPlayer->Position() >= FMediaPlayer->Length()) {
      // The tune has ended: from the start again.
      FMediaPlayer->Close();
      FMediaPlayer->Open();
      FMediaPlayer->Play();
    }
    FMediaPlayer->Notify = true;
  } catch (const ECancelled&) {
    FMediaPlayer->Close(); // the program is ending
  } catch (const std::exception& e) {
    LogOnce(std::string("ondaris: the tune stops: ") + e.what());
    FMediaPlayer->Close(); // silent from here on
  }
}

} // namespace od
