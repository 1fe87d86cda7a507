export interface ParameterPanelProps {
  className?: string;
}

/** The selected track's parameters, grouped as the registry groups them. */
export function ParameterPanel({ className = "" }: ParameterPanelProps) {
  return <div className={className} />;
}
