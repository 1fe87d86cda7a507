// Shared sizes: the track list and the step grid sit side by side in one
// scrolling area, so their header and rows must be of equal height.
export const GRID_HEADER_HEIGHT = 24;
export const TRACK_ROW_HEIGHT = 32;
