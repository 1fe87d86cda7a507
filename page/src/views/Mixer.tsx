export function Mixer({ className = "" }: { className?: string }) {
  return <div className={className} />;
}
