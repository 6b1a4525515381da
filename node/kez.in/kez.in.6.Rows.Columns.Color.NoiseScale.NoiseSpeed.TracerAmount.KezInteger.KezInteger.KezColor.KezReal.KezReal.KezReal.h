/*
 * Declares the C interface of a node that passes six values through; the parameters list each
 * value followed by its event flag, first for the inputs and then for the outputs in the same
 * order.
 */
#pragma once
// The published inputs of the composition: each input that has an event is copied to its output.
#include "KezColor.h"
#include "KezInteger.h"
#include "KezReal.h"

extern "C" {
extern const char *kez_in_6_Rows_Columns_Color_NoiseScale_NoiseSpeed_TracerAmount_KezInteger_KezInteger_KezColor_KezReal_KezReal_KezReal__moduleDetails;
// An output pair is written only when the matching input flag is true.
void kez_in_6_Rows_Columns_Color_NoiseScale_NoiseSpeed_TracerAmount_KezInteger_KezInteger_KezColor_KezReal_KezReal_KezReal__nodeEvent(
    KezInteger Rows, bool RowsEvent, KezInteger Columns, bool ColumnsEvent, KezColor Color, bool ColorEvent,
    KezReal NoiseScale, bool NoiseScaleEvent, KezReal NoiseSpeed, bool NoiseSpeedEvent, KezReal TracerAmount,
    bool TracerAmountEvent, KezInteger *RowsOut, bool *RowsOutEvent, KezInteger *ColumnsOut, bool *ColumnsOutEvent,
    KezColor *ColorOut, bool *ColorOutEvent, KezReal *NoiseScaleOut, bool *NoiseScaleOutEvent, KezReal *NoiseSpeedOut,
    bool *NoiseSpeedOutEvent, KezReal *TracerAmountOut, bool *TracerAmountOutEvent);
}
