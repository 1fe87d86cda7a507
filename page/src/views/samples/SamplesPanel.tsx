import { SampleBrowser } from "./SampleBrowser";
import { TrackSampleView } from "./TrackSampleView";

/** The "Samples" tab: the library on the left, the selected track's sample on the right. */
export function SamplesPanel({ className = "" }: { className?: string }) {
  return (
    <div className={`flex min-h-0 ${className}`}>
      <SampleBrowser className="min-w-0 flex-1" />
      <TrackSampleView className="my-2 mr-2" />
    </div>
  );
}
