/** What a screen shows while its code loads: a status that screen readers announce. */
export function LoadingStatus() {
  return (
    <span className="vo-label" role="status">
      Loading…
    </span>
  );
}
