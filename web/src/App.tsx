export default function App() {
  return <main className="p-8 text-xl font-semibold">vantorel</main>;
}
