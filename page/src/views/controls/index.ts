// Small controls shared by every view.
export { Knob, type ControlProps } from "./Knob";
export { Slider } from "./Slider";
export { useValueDrag, type ValueDragOptions } from "./useValueDrag";
export { clamp, dragValue, formatValue, fromNormal, quantise, toNormal, COARSE_TRAVEL_PX, FINE_TRAVEL_PX, type FormatOptions, type Range } from "./valueMath";
