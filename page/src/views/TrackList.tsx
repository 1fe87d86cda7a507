export function TrackList({ className = "" }: { className?: string }) {
  return <div className={className} />;
}
