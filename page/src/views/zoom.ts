// The window scale zooms the document's root. Engines differ in the units of
// an element's box under that zoom: some give it as drawn, in the pointer's
// units, others in the page's own zoomed pixels. These turn a box into the
// pointer's units and a place in those units into style pixels.

function rootZoom(): number {
  const z = Number.parseFloat(getComputedStyle(document.documentElement).zoom);
  return Number.isFinite(z) && z > 0 ? z : 1;
}

/** An element's box in the units of pointer events and of the window's size. */
export function clientRect(el: Element): DOMRect {
  const r = el.getBoundingClientRect();
  const root = document.documentElement.getBoundingClientRect().width;
  const k = root > 0 ? window.innerWidth / root : 1;
  return Math.abs(k - 1) < 0.01 ? r : new DOMRect(r.x * k, r.y * k, r.width * k, r.height * k);
}

/** Style pixels (of a fixed element, say) for a length in pointer units. */
export function clientToStyle(v: number): number {
  return v / rootZoom();
}
