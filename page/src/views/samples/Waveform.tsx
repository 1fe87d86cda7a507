/** An overview of a sample: one centred bar per value (0..1), drawn in a fixed box. */
export function Waveform({ values, width, height, colour, className = "", testId }: { values: number[]; width: number; height: number; colour: string; className?: string; testId?: string }) {
  const n = values.length;
  const bar = n > 0 ? width / n : 0;
  return (
    <svg width={width} height={height} viewBox={`0 0 ${width} ${height}`} className={`shrink-0 ${className}`} data-testid={testId} data-bars={n} aria-hidden="true">
      {values.map((v, i) => {
        const h = Math.max(1, v * (height - 2));
        return <rect key={i} x={i * bar + bar * 0.15} y={(height - h) / 2} width={Math.max(0.5, bar * 0.7)} height={h} fill={colour} />;
      })}
    </svg>
  );
}
