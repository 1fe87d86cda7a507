// Small controls shared by every view.
export { controlText, Knob, type ControlProps, type ControlText } from "./Knob";
export { Slider } from "./Slider";
export { useValueDrag, type ValueDragOptions } from "./useValueDrag";
export { clamp, dragValue, fromNormal, gainToNormal, normalToGain, quantise, toNormal, COARSE_TRAVEL_PX, FINE_TRAVEL_PX, UNITY_GAIN_POSITION, type Range } from "./valueMath";
export { ValueEntry, type ValueEntryProps } from "./ValueEntry";
