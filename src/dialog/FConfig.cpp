#include "FConfig.h"

#include "uCommonConst.h"
#include "uDialogArt.h"
#include "uErrors.h"
#include "uFiles.h"
#include "uGraphicUtil.h"
#include "uLog.h"
#include "uMakerInfo.h"
#include "uSettings.h"
#include "uSystem.h"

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

void SetUpButton(TMyButton2& button, int left, int top, const std::string& caption) {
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

TfmCOnfig::TfmCOnfig(std::string musicFileName, TDialogServices& services)
    : TDialogForm(397, 273, services), FMusicFileName(std::move(musicFileName)), Panel1(&Client), Shape4(&Panel1),
      Shape1(&Panel1), Panel2(&Panel1), imgPreview(&Panel2), Panel3(&Client), Shape5(&Panel3), Label5(&Panel3),
      tbSpeed(&Panel3), Shape13(&Panel3), SpeedButton6(&Panel3), cbSound(&Panel3), Shape7(&Panel3),
      CheckBox1(&Panel3), MyButton21(&Client), btnCancel(&Client), Label3(&Client), Label1(&Client), Label2(&Client),
      tmrAnim(Client) {
  Client.SetColor(clBtnFace);
  Client.SetFont(DialogFont, clWindowText);

  FramedPanel(Panel1, Shape4, Bounds(9, 11, 280, 215), 0);
  Shape1.SetBounds(11, 10, 260, 195);
  Shape1.SetBrushColor(clBtnShadow);
  Shape1.SetPenColor(clBtnShadow);
  Panel2.SetBounds(9, 8, 260, 195);
  Panel2.SetColor(clWindow);
  imgPreview.SetBounds(0, 0, 260, 195);
  imgPreview.Picture().SetSize(260, 195);

  FramedPanel(Panel3, Shape5, Bounds(300, 11, 90, 115), 1);
  Label5.SetBounds(29, 6, 30, 13);
  Label5.SetAutoSize(true);
  Label5.SetCaption("Speed");

  tbSpeed.BeginLoading();
  tbSpeed.SetBounds(10, 23, 71, 17);
  tbSpeed.Cursor = TCursor::HandPoint;
  const TBitmap thumb = ArtPicture(ThumbArt), ruler = ArtPicture(RulerArt);
  tbSpeed.SetImage(siHThumb, &thumb);
  tbSpeed.SetImage(siHRuler, &ruler);
  tbSpeed.SetIncrement(1);
  tbSpeed.SetMinValue(0);
  tbSpeed.SetMaxValue(20);
  tbSpeed.SetNumThumbStates(1); // a one-state picture until FormShow makes the two-state strip
  tbSpeed.SetOptions(soSmooth);
  tbSpeed.TabOrder = 0;
  tbSpeed.SetValue(1);
  tbSpeed.Loaded();
  tbSpeed.OnChange = [this] { tbSpeedChange(); };

  Shape13.SetBounds(25, 40, 37, 16);
  Shape13.SetPenColor(clBtnShadow);
  SpeedButton6.SetBounds(26, 41, 35, 14);
  SpeedButton6.SetFont(SmallFont, clWindowText);
  SpeedButton6.SetCaption("Reset");
  SpeedButton6.Hint = "Reset Speed";
  SpeedButton6.ShowHint = true;
  SpeedButton6.Cursor = TCursor::HandPoint;
  SpeedButton6.OnClick = [this] { SpeedButton6Click(); };

  cbSound.SetBounds(7, 62, 77, 17);
  cbSound.SetCaption("Music");
  cbSound.TabOrder = 2;
  cbSound.OnClick = [this] { cbSoundClick(); };
  Shape7.SetBounds(5, 84, 80, 1);
  Shape7.SetPenColor(clBtnShadow);
  Shape7.SetBrushColor(clBtnShadow);
  // 4 pixels wider than designed: the caption's stand-in font is wider than the designed one.
  CheckBox1.SetBounds(7, 92, 80, 17);
  CheckBox1.SetFont(SmallFont, clWindowText);
  CheckBox1.SetCaption("Auto Preview");
  CheckBox1.TabOrder = 1;
  CheckBox1.OnClick = [this] { CheckBox1Click(); };

  SetUpButton(MyButton21, 307, 207, "OK");
  MyButton21.OnClick = [this] { MyButton21Click(); };
  SetUpButton(btnCancel, 307, 238, "Cancel");
  btnCancel.OnClick = [this] { btnCancelClick(); };

  const std::string address = MakerWebAddress;
  const std::string hint = "Created using \r\nOndaris Studio \r\n" + address;
  Label3.SetBounds(17, 232, 258, 30);
  Label3.SetEnabled(false);
  Label3.SetTransparent(true);
  Label3.SetAlignment(TAlignment::Center);
  Label3.SetWordWrap(true);
  Label3.SetCaption("Created using Ondaris Greeting Screensaver\r\nvisit " + address);
  Label3.Hint = hint;
  Label3.ShowHint = true;
  Label1.SetBounds(25, 232, 258, 30);
  SetUpCreditArea(Label1, hint);
  Label1.OnClick = [this] { Label1Click(); };
  Label2.SetBounds(207, 99, 102, 46);
  SetUpCreditArea(Label2, hint);
  Label2.OnClick = [this] { Label1Click(); };

  tmrAnim.Interval = 1;
  tmrAnim.OnTimer = [this] { tmrAnimTimer(); };
}

void TfmCOnfig::FormShow() {
  FProjectFileName = TempFolder() + ExtractedProjectName;
  FGenerator = std::make_unique<TWaveGenerator>();

  // The thumb's two states: slightly and more darkened copies side by side.
  TBitmap a = tbSpeed.Image(siHThumb), b = tbSpeed.Image(siHThumb);
  TintBitmap(a, clBtnFace, 40);
  TintBitmap(b, clBtnFace, 80);
  TBitmap strip(a.Width() * 2, a.Height());
  strip.Draw(0, 0, a);
  strip.Draw(a.Width(), 0, b);
  tbSpeed.SetImage(siHThumb, &strip);
  tbSpeed.SetNumThumbStates(2);

  // One integer addition, no limit per channel.
  Shape13.SetBrushColor(ColorToRGB(clBtnFace) + 0x080808);

  FSettingsFileName = SettingsFiles(ProgramFileName()).Read;
  const TSettings settings = ReadSettings(FSettingsFileName);
  cbSound.SetChecked(settings.Sound);

  for (int i = 0; i < SpeedTableSize; ++i)
    if (SpeedTable[i] == settings.Speed) tbSpeed.SetValue(i);

  // A large project takes long to load: the dialog answers meanwhile, its preview blank.
  FLoadedProject = std::make_unique<TProject>();
  FLoad.Start([project = FLoadedProject.get(), fileName = FProjectFileName] { project->LoadFromFile(fileName); },
              [this](std::exception_ptr error) { ProjectLoaded(error); });
}

void TfmCOnfig::ProjectLoaded(std::exception_ptr error) {
  FProject = std::move(FLoadedProject);
  if (IsCancelled(error)) return; // the program is ending
  Client.Guarded([&] { ShowLoadedProject(error); });
}

void TfmCOnfig::ShowLoadedProject(std::exception_ptr error) {
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      // The box says what the user can act on; the log keeps the cause. The dialog is not
      // shown behind it: the program ends.
      Log("ondaris: " + FProjectFileName + ": " + e.what());
      HideWindow();
      Client.Services().ErrorBox("Error", "Data file corrupted.");
      Client.Services().Terminate();
    }
  }

  TPaintCanvas(imgPreview.Picture()).StretchDraw({0, 0, imgPreview.Width(), imgPreview.Height()}, FProject->Scene());
  imgPreview.PictureChanged();
  // What the slider asked for while the project was loading.
  if (FAskedSpeed) FProject->SetSpeed(*FAskedSpeed);
  FAskedSpeed.reset();

  DeleteFile(FProjectFileName);
  // Auto Preview checked while loading starts now.
  if (!error && CheckBox1.Checked()) SetPreviewActive(true);
}

void TfmCOnfig::FormPaint(TPaintCanvas& canvas) {
  // Fine horizontal stripes with a period of four rows.
  const int64_t base = ColorToRGB(Client.Color());
  // Every row and column of the client area, the last ones too (a line leaves out its end).
  const TRect clip = canvas.ClipRect();
  const int last = std::min(Client.Height(), clip.Bottom);
  for (int y = std::max(clip.Top, 0); y < last; ++y) {
    int64_t colour = base;
    if (y % 4 == 1 || y % 4 == 3) colour += 0x070707;
    if (y % 4 == 2) colour += 0x131313;
    canvas.PenColor = static_cast<TColor>(std::min<int64_t>(colour, 0xFFFFFF));
    canvas.MoveTo(0, y);
    canvas.LineTo(Client.Width(), y);
  }
}

void TfmCOnfig::SetPreviewActive(bool active) {
  if (active && !FProject) return; // still loading: the preview starts with the project
  if (active) {
    FGenerator->SetProject(FProject.get());
    FGenerator->Prepare();
    FGenerator->SetWeather(FProject->Weather().Kind > 0);
    tmrAnim.SetEnabled(false);
    tmrAnim.SetEnabled(true);
    StartTune();
  } else {
    tmrAnim.SetEnabled(false);
    StopTune();
  }
}

void TfmCOnfig::tmrAnimTimer() {
  try {
    if (!FGenerator || !FProject) return;
    FGenerator->NextFrame();
    TPaintCanvas(imgPreview.Picture()).StretchDraw({0, 0, imgPreview.Width(), imgPreview.Height()},
                                                   FGenerator->CurrentFrame());
    imgPreview.PictureChanged();
  } catch (const ECancelled&) {
    // The program is ending.
  } catch (const std::exception& e) {
    // The tick draws nothing; the animation goes on with the next one.
    LogOnce(std::string("ondaris: a preview frame failed: ") + e.what());
  }
}

void TfmCOnfig::CheckBox1Click() { SetPreviewActive(CheckBox1.Checked()); }

void TfmCOnfig::tbSpeedChange() {
  const int32_t speed = SpeedTable[std::clamp(tbSpeed.Value(), 0, SpeedTableSize - 1)];
  if (FProject) FProject->SetSpeed(speed);
  else FAskedSpeed = speed;
}

void TfmCOnfig::SpeedButton6Click() { tbSpeed.SetValue(10); }

void TfmCOnfig::cbSoundClick() {
  // The box is heard only while the preview runs; its state is stored by OK.
  if (!tmrAnim.Enabled()) return;
  if (cbSound.Checked()) StartTune();
  else StopTune();
}

void TfmCOnfig::MyButton21Click() {
  CheckBox1.SetChecked(false);
  // Where the settings can go now: beside the saver, else the user's configuration folder.
  WriteSaverSettings(ProgramFileName(),
                     {SpeedTable[std::clamp(tbSpeed.Value(), 0, SpeedTableSize - 1)], cbSound.Checked()});
  Close();
}

void TfmCOnfig::btnCancelClick() {
  SetPreviewActive(false);
  CheckBox1.SetChecked(false);
  Close();
}

void TfmCOnfig::Label1Click() {
  SetPreviewActive(false);
  CheckBox1.SetChecked(false);
  Client.Services().OpenWebAddress(MakerWebAddress);
}

void TfmCOnfig::FormClose() {
  FLoad.Cancel(); // a load still going stops at its next check
  try {
    CheckBox1.SetChecked(false);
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

void TfmCOnfig::StartTune() {
  if (!cbSound.Checked() || TunePlaying() || !FileExists(FMusicFileName)) return;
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

void TfmCOnfig::StopTune() {
  if (!TunePlaying()) return;
  FMediaPlayer->Stop();
  FMediaPlayer->Close();
}

void TfmCOnfig::MediaPlayerNotify() {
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
