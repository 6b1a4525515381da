// The published-inputs class of the composition.
#include "kez.in/kez.in.6.Rows.Columns.Color.NoiseScale.NoiseSpeed.TracerAmount.KezInteger.KezInteger.KezColor.KezReal.KezReal.KezReal.h"

namespace {
// Copies six input values to their outputs, each only when its own event flag is set. The event
// function hands every value to one template together with its flag and its two output pointers,
// so the six follow the same rule and none depends on another.
template <typename T>
void pass(T value, bool event, T *out, bool *outEvent) {
  // Without an event neither output is written: both keep what the caller put there, so the caller
  // has to clear the output flag beforehand to tell a new event from an old one.
  if (!event) return;
  *out = value;
  *outEvent = true;
}
}  // namespace

extern "C" {

const char *kez_in_6_Rows_Columns_Color_NoiseScale_NoiseSpeed_TracerAmount_KezInteger_KezInteger_KezColor_KezReal_KezReal_KezReal__moduleDetails = "{}";

void kez_in_6_Rows_Columns_Color_NoiseScale_NoiseSpeed_TracerAmount_KezInteger_KezInteger_KezColor_KezReal_KezReal_KezReal__nodeEvent(
    KezInteger Rows, bool RowsEvent, KezInteger Columns, bool ColumnsEvent, KezColor Color, bool ColorEvent,
    KezReal NoiseScale, bool NoiseScaleEvent, KezReal NoiseSpeed, bool NoiseSpeedEvent, KezReal TracerAmount,
    bool TracerAmountEvent, KezInteger *RowsOut, bool *RowsOutEvent, KezInteger *ColumnsOut, bool *ColumnsOutEvent,
    KezColor *ColorOut, bool *ColorOutEvent, KezReal *NoiseScaleOut, bool *NoiseScaleOutEvent, KezReal *NoiseSpeedOut,
    bool *NoiseSpeedOutEvent, KezReal *TracerAmountOut, bool *TracerAmountOutEvent) {
  pass(Rows, RowsEvent, RowsOut, RowsOutEvent);
  pass(Columns, ColumnsEvent, ColumnsOut, ColumnsOutEvent);
  pass(Color, ColorEvent, ColorOut, ColorOutEvent);
  pass(NoiseScale, NoiseScaleEvent, NoiseScaleOut, NoiseScaleOutEvent);
  pass(NoiseSpeed, NoiseSpeedEvent, NoiseSpeedOut, NoiseSpeedOutEvent);
  pass(TracerAmount, TracerAmountEvent, TracerAmountOut, TracerAmountOutEvent);
}

}  // extern "C"
